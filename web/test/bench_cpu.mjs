// The page's headless run against the native one by CPU time, which a busy machine does not skew
// the way it skews wall time: the worker's WebAssembly (vorn-worker.wasm, as the page runs it) in
// Node's V8, and `vorn render -q --hashes`, each the whole demo with the same key script and the
// same report, RUNS times each in turn; user plus system seconds. The native run is pinned to one
// processor (the first this process may use, or VORN_BENCH_CPU), so that it does the worker's work
// on one thread as the worker does: given two, it hashes on a second thread that waits for frames
// without sleeping, CPU time that is not the run's work.
// Usage: node bench_cpu.mjs [RUNS] [KEYS]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '../..');
const site = resolve(process.env.VORN_SITE || join(source, 'build-web/site'));
const native = resolve(process.env.VORN_NATIVE || join(source, 'build'));
const runs = Number(process.argv[2] || 5);
const keys = process.argv[3] || '2@1';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const require = createRequire(import.meta.url);
const createVornWorkerModule = require(join(site, 'vorn-worker.js'));
const quiet = { progress() {}, song() {}, audio() {}, row() {} };

// The run in a fresh instance each time, as each page's worker is.
async function wasmRun() {
  const module = await createVornWorkerModule({ vornWorker: quiet, wasmBinary: readFileSync(join(site, 'vorn-worker.wasm')) });
  const before = process.cpuUsage();
  const report = module.UTF8ToString(module.ccall('vorn_worker_fast', 'number', ['string'], [keys]));
  const used = process.cpuUsage(before);
  return { report, cpu: (used.user + used.system) / 1e6 };
}

// The processor the native run is pinned to.
function oneCpu() {
  if (process.env.VORN_BENCH_CPU) return process.env.VORN_BENCH_CPU;
  const r = spawnSync('taskset', ['-pc', String(process.pid)], { encoding: 'utf8' });
  const list = /:\s*([0-9,-]+)\s*$/.exec(r.stdout || '');
  return list ? list[1].split(/[,-]/)[0] : '0';
}
const cpu = oneCpu();

function nativeRun() {
  const dir = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
  try {
    const args = ['-f', '%U %S', 'taskset', '-c', cpu, join(native, 'vorn'), 'render', '-q', ...keys.split(',').flatMap((k) => ['--key', k]),
                  '--hashes', join(dir, 'h.txt')];
    const r = spawnSync('/usr/bin/time', args, { encoding: 'utf8' });
    const [user, system] = r.stderr.trim().split('\n').pop().split(' ').map(Number);
    return { report: readFileSync(join(dir, 'h.txt'), 'utf8'), cpu: user + system };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

console.log(`node ${process.version}, keys ${keys}, ${runs} runs of each, in turn; the native run on CPU ${cpu}`);
execFileSync(join(native, 'vorn'), ['--version']);
const wasm = [], nat = [];
let seconds = 0;
for (let i = 0; i < runs; ++i) {
  const w = await wasmRun();
  const n = nativeRun();
  if (w.report !== n.report) console.log('  the reports differ!');
  seconds = Number(/^exit \d+ end_ns (\d+)/.exec(n.report)[1]) / 1e9;
  wasm.push(w.cpu);
  nat.push(n.cpu);
  console.log(`run ${i + 1}: wasm ${w.cpu.toFixed(3)} s, native ${n.cpu.toFixed(3)} s of CPU`);
}
const w = median(wasm), n = median(nat);
console.log(`medians: wasm ${w.toFixed(3)} s (${(seconds / w).toFixed(1)} virtual s per CPU s), native ${n.toFixed(3)} s `
            + `(${(seconds / n).toFixed(1)}); wasm / native speed ${(n / w).toFixed(2)}x`);
