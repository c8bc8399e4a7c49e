// Benchmarks of the web page in Chromium (puppeteer-core), nothing asserted:
//
//   node bench.mjs speed [RUNS] [KEYS]
//     The whole demo headless, as fast as it goes: the page's fast mode (the worker's machine,
//     built without Asyncify), the page's own machine (built with Asyncify, ?machine=page), and the
//     native `vorn render -q --hashes` (the same report), side by side, RUNS times each, in turn.
//     Virtual seconds per wall second, medians; the page's runs are timed around the run itself
//     (loading is not counted), the native ones around the process.
//
//   node bench.mjs warm [RUNS] [KEYS]
//     The fast mode's job RUNS times over in one worker, the later half of them in code V8 has
//     optimised by then, and the native run RUNS times; wall seconds of each. Pinned to one
//     processor (taskset -c N node bench.mjs warm), browser and native run do the same work on one
//     thread, and wall time is then close to CPU time.
//
//   node bench.mjs pacing [SECONDS]
//     The live page in real time with sound, the port answered at once (?port=2), for SECONDS
//     (default 40): at every display refresh, which frame was on display. Per part of the show: of
//     the frames the machine made while it ran, the share shown at all and the share shown exactly
//     once, against the most the display's rate allows. Run it under xvfb-run with --headed for a
//     browser with a (virtual) display.
//
//   node bench.mjs load [RUNS]
//     A fresh page RUNS times: milliseconds from the start of navigation to the PC being ready to
//     start (its WebAssembly loaded and compiled) and to the still of the title on display.
//
// VORN_SITE: the built page (build-web/site); VORN_NATIVE: the native build; CHROMIUM: the browser;
// VORN_CHROMIUM_ARGS: more switches for it.
import puppeteer from 'puppeteer-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './server.js';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '../..');
const site = resolve(process.env.VORN_SITE || join(source, 'build-web/site'));
const native = resolve(process.env.VORN_NATIVE || join(source, 'build'));
const [what = 'speed', ...rest] = process.argv.slice(2).filter((a) => a !== '--headed');
const headed = process.argv.includes('--headed');

const server = await serve(site);
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
// VORN_CHROMIUM_ARGS: more of the browser's switches, space-separated (--js-flags=... for V8's).
if (process.env.VORN_CHROMIUM_ARGS) args.push(...process.env.VORN_CHROMIUM_ARGS.split(' '));
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: !headed, args });
console.log(`Chromium ${await browser.version()}${headed ? ' (headed)' : ' (headless)'}`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function pageRun(keys, machine) {
  const page = await browser.newPage();
  await page.goto(server.url + `index.html?run=fast&keys=${encodeURIComponent(keys)}${machine === 'page' ? '&machine=page' : ''}`);
  await page.waitForFunction(() => window.vornPage.result, { timeout: 600_000, polling: 200 });
  const r = await page.evaluate(() => window.vornPage.result);
  await page.close();
  return r;
}

function nativeRun(keys) {
  const dir = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
  try {
    const started = process.hrtime.bigint();
    execFileSync(join(native, 'vorn'), ['render', '-q', ...keys.split(',').flatMap((k) => ['--key', k]), '--hashes', join(dir, 'h.txt')]);
    const wallSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    const report = readFileSync(join(dir, 'h.txt'), 'utf8');
    const virtualSeconds = Number(/^exit \d+ end_ns (\d+)/.exec(report)[1]) / 1e9;
    return { report, wallSeconds, virtualSeconds, speed: virtualSeconds / wallSeconds };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function speed(runs = 5, keys = '2@1') {
  console.log(`keys ${keys}, ${runs} runs of each, in turn`);
  const speeds = { worker: [], page: [], native: [] };
  for (let i = 0; i < runs; ++i) {
    const worker = await pageRun(keys, 'worker');
    const onPage = await pageRun(keys, 'page');
    const nat = nativeRun(keys);
    if (worker.report !== nat.report || onPage.report !== nat.report) console.log('  the reports differ!');
    speeds.worker.push(worker.speed);
    speeds.page.push(onPage.speed);
    speeds.native.push(nat.speed);
    console.log(`run ${i + 1}: worker ${worker.speed.toFixed(1)}, page (Asyncify) ${onPage.speed.toFixed(1)}, native ${nat.speed.toFixed(1)} virtual s per s`);
  }
  const w = median(speeds.worker), p = median(speeds.page), n = median(speeds.native);
  console.log(`medians: worker ${w.toFixed(1)}, page (Asyncify) ${p.toFixed(1)}, native ${n.toFixed(1)} virtual s per s`);
  console.log(`fast mode (worker) / native: ${(w / n).toFixed(2)}x; Asyncify's page machine / native: ${(p / n).toFixed(2)}x; `
              + `Asyncify costs ${((1 - p / w) * 100).toFixed(0)}% of the worker's speed`);
}

async function warm(runs = 8, keys = '2@1') {
  const page = await browser.newPage();
  await page.goto(server.url + 'index.html');
  const times = await page.evaluate(async (runs, keys) => {
    const worker = new Worker('worker.js');
    const out = [];
    for (let i = 0; i < runs; ++i) {
      out.push(await new Promise((resolve) => {
        worker.onmessage = (e) => { if (e.data.type === 'fast-done') resolve(e.data.wallSeconds); };
        worker.postMessage({ job: 'fast', keys });
      }));
    }
    worker.terminate();
    return out;
  }, runs, keys);
  await page.close();
  const nat = [];
  for (let i = 0; i < runs; ++i) nat.push(nativeRun(keys).wallSeconds);
  const show = (xs) => xs.map((t) => t.toFixed(3)).join(' ');
  console.log(`the worker, one after another in one worker: ${show(times)} s`);
  console.log(`native: ${show(nat)} s`);
  const w = median(times.slice(Math.floor(runs / 2))), n = median(nat);
  console.log(`medians: the worker's later half ${w.toFixed(3)} s, native ${n.toFixed(3)} s: ${(n / w).toFixed(2)}x the native speed`);
}

async function pacing(seconds = 40) {
  const golden = readFileSync(join(source, 'tests/golden/port2.txt'), 'utf8').split('\n')
    .map((l) => /^(\d+) (\d+x\d+) /.exec(l)).filter(Boolean).map((m) => ({ start: Number(m[1]), mode: m[2] }));
  const page = await browser.newPage();
  await page.setViewport({ width: 1366, height: 650 });
  await page.goto(server.url + 'index.html?port=2');
  await page.waitForFunction(() => window.vornPage.ready);
  await page.click('#start');
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const presents = await page.evaluate(() => window.vornPage.presents());
  const audio = await page.evaluate(() => window.vornPage.audioStats());
  await page.close();
  const dts = presents.slice(1).map((p, i) => p[0] - presents[i][0]);
  const refreshHz = 1000 / median(dts);
  console.log(`${presents.length} refreshes at ${refreshHz.toFixed(1)} Hz over ${seconds} s; sound ${audio ? audio.state : 'none'}`);
  // The parts, by the mode of their frames, each a run of golden frames.
  const parts = [];
  for (const f of golden) {
    const last = parts[parts.length - 1];
    if (last && last.mode === f.mode) last.frames.push(f.start);
    else parts.push({ mode: f.mode, frames: [f.start] });
  }
  const shownCount = new Map();
  for (const [, start] of presents) shownCount.set(start, (shownCount.get(start) || 0) + 1);
  const firstShown = Math.min(...presents.map((p) => p[1]).filter((s) => s > 0));
  const lastShown = Math.max(...presents.map((p) => p[1]));
  for (const part of parts) {
    // Whole parts only, inside what was watched, less their first and last few frames.
    const frames = part.frames.slice(5, -5).filter((s) => s > firstShown && s < lastShown);
    if (frames.length < 30) continue;
    const contentHz = 1e9 * (frames.length - 1) / (frames[frames.length - 1] - frames[0]);
    const shown = frames.filter((s) => shownCount.has(s)).length;
    const once = frames.filter((s) => shownCount.get(s) === 1).length;
    const most = Math.min(1, refreshHz / contentHz);
    console.log(`${part.mode} at ${contentHz.toFixed(2)} Hz, ${(frames[0] / 1e9).toFixed(1)}-${(frames[frames.length - 1] / 1e9).toFixed(1)} s: `
                + `${frames.length} frames, ${(100 * shown / frames.length).toFixed(1)}% shown, `
                + `${(100 * once / frames.length).toFixed(1)}% exactly once (the display allows ${(100 * most).toFixed(1)}%)`);
  }
}

async function load(runs = 5) {
  const ready = [], poster = [];
  for (let i = 0; i < runs; ++i) {
    const page = await browser.newPage();
    await page.goto(server.url + 'index.html');
    await page.waitForFunction(() => window.vornPage.ready && document.getElementById('screen').dataset.frameWidth);
    const marks = await page.evaluate(() => window.vornPage.loadTimes);
    ready.push(marks.ready);
    poster.push(marks.poster);
    await page.close();
  }
  console.log(`ready to start: median ${median(ready).toFixed(0)} ms; the title's still: median ${median(poster).toFixed(0)} ms (${runs} loads)`);
}

if (what === 'load') await load(Number(rest[0] || 5));
else if (what === 'speed') await speed(Number(rest[0] || 5), rest[1] || '2@1');
else if (what === 'warm') await warm(Number(rest[0] || 8), rest[1] || '2@1');
else if (what === 'pacing') await pacing(Number(rest[0] || 40));
else console.error('usage: node bench.mjs speed [RUNS] [KEYS] | warm [RUNS] [KEYS] | pacing [SECONDS] [--headed] | load [RUNS]');
await browser.close();
await server.close();
