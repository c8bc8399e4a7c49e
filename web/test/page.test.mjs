// The web page in a real browser: Debian's chromium, headless, driven by puppeteer-core, the page
// served from the loopback interface. The page must be the native machine bit for bit, so every
// picture it shows is checked against the native program's hash of the frame with the same start.
//
// VORN_SITE: the built page (build-web/site); VORN_NATIVE: the native build, for `vorn render`;
// CHROMIUM: the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { browserSuite, canvasFrame, source, native, chromium, framesOf } from './browser.js';

const suite = browserSuite();
const open = suite.open;

// The first line where two reports part, for a message that points at it.
function firstDifference(expected, actual) {
  const e = expected.split('\n'), a = actual.split('\n');
  for (let i = 0; i < Math.max(e.length, a.length); ++i)
    if (e[i] !== a[i]) return `line ${i + 1}: expected ${JSON.stringify(e[i])}, got ${JSON.stringify(a[i])}`;
  return 'none';
}


test('the page loads without console errors', async () => {
  const { page, problems } = await open('index.html');
  await page.waitForFunction(() => window.vornPage && typeof createVornModule === 'function');
  assert.equal(await page.$eval('#start', (b) => b.disabled), false);
  assert.deepEqual(problems, []);
  await page.close();
});

// The golden runs, with their key scripts, in the page's headless mode: in the worker, and once on
// the page's own machine, which gives the page its turn every few milliseconds wherever the
// program happens to be.
const GOLDEN_RUNS = [
  { name: 'port2', keys: '2@1' },
  { name: 'esc', keys: 'x@0.4,1@0.6,4@1,esc@20.3:0.3' },
  { name: 'port2', keys: '2@1', machine: 'page' },
];

for (const run of GOLDEN_RUNS) {
  const on = run.machine === 'page' ? ' on the page\'s own machine' : '';
  test(`headless mode gives the golden run ${run.name} exactly${on}`, { timeout: 600_000 }, async (t) => {
    const expected = readFileSync(join(source, 'tests/golden', run.name + '.txt'), 'utf8');
    const machine = run.machine === 'page' ? '&machine=page' : '';
    const { page, problems } = await open('index.html?run=fast&keys=' + encodeURIComponent(run.keys) + machine);
    await page.waitForFunction(() => window.vornPage.result, { timeout: 590_000, polling: 200 });
    const result = await page.evaluate(() => window.vornPage.result);
    t.diagnostic(`${result.virtualSeconds.toFixed(2)} virtual s in ${result.wallSeconds.toFixed(2)} wall s: `
                 + `${result.speed.toFixed(1)} virtual seconds per second`);
    assert.ok(result.report === expected, `differs from tests/golden/${run.name}.txt at ${firstDifference(expected, result.report)}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('the live page shows the prompt, then after the key 2 the first plasma, with sound', { timeout: 120_000 }, async (t) => {
  const golden = framesOf(readFileSync(join(source, 'tests/golden/port2.txt'), 'utf8'));
  const { page, problems } = await open('index.html');
  await page.click('#start');

  // Before any key every run is the golden run, frame for frame.
  await page.waitForFunction(() => window.vornPage.pictureStartNs() > 200e6, { timeout: 30_000, polling: 20 });
  const prompt = await page.evaluate(canvasFrame);
  assert.ok(prompt.startNs < 1e9, 'the key of the golden run came before the frame was sampled');
  assert.equal(`${prompt.width}x${prompt.height}`, '720x400');
  const nativePrompt = golden.get(prompt.startNs);
  assert.ok(nativePrompt, `the golden run has no frame starting at ${prompt.startNs} ns`);
  assert.equal(prompt.hash, nativePrompt.hash, `the prompt frame at ${prompt.startNs} ns`);

  await page.keyboard.press('Digit2');
  // The first plasma in mode 0x13, with its music playing a while.
  await page.waitForFunction(() => document.getElementById('screen').dataset.frameWidth === '320',
                             { timeout: 30_000, polling: 20 });
  await new Promise((r) => setTimeout(r, 1500));
  const plasma = await page.evaluate(canvasFrame);
  const keyLog = await page.evaluate(() => window.vornPage.keyLog());
  assert.equal(`${plasma.width}x${plasma.height}`, '320x200');

  // The same run natively: the key as the page's keyboard gave it, to the microsecond.
  const codes = keyLog.trim().split(' ').map((e) => e.split('@')).map(([c, us]) => ({ code: c, us: Number(us) }));
  const make = codes.find((k) => k.code === '03'), release = codes.find((k) => k.code === '83');
  assert.ok(make && release, `the page sent ${keyLog}`);
  const script = `2@${(make.us / 1e6).toFixed(6)}:${((release.us - make.us) / 1e6).toFixed(6)}`;
  // The key log the page offers for download says the same.
  assert.equal(await page.evaluate(() => window.vornPage.keyScript()), script + '\n');
  const dir = mkdtempSync(join(tmpdir(), 'vorn-web-test-'));
  try {
    execFileSync(join(native, 'vorn'), ['render', '-q', '--key', script, '--hashes', join(dir, 'hashes.txt')]);
    const frames = framesOf(readFileSync(join(dir, 'hashes.txt'), 'utf8'));
    const nativePlasma = frames.get(plasma.startNs);
    assert.ok(nativePlasma, `the native run with --key ${script} has no frame starting at ${plasma.startNs} ns`);
    assert.equal(plasma.hash, nativePlasma.hash, `the plasma frame at ${plasma.startNs} ns (--key ${script})`);
    t.diagnostic(`prompt frame at ${prompt.startNs} ns = golden ${nativePrompt.hash}; plasma frame at `
                 + `${plasma.startNs} ns = native --key ${script} ${nativePlasma.hash}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }

  // The frame on display is the one of the sound being heard: within the machine's lead and a few
  // frames of the presenting.
  assert.ok(Math.abs(plasma.startNs / 1e9 - plasma.heard) < 0.5, `frame at ${plasma.startNs / 1e9} s, sound at ${plasma.heard} s`);
  // The music came out of the worklet.
  const audio = plasma.audio;
  assert.equal(audio.state, 'running');
  assert.ok(audio.played > 0 && audio.nonzero > 0 && audio.peak > 0, JSON.stringify(audio));
  assert.equal(audio.dropped, 0);
  assert.deepEqual(problems, []);
  await page.close();
});

// How long `vorn modplay` plays a module once through, in seconds, as it says.
function nativeModplaySeconds(file) {
  const dir = mkdtempSync(join(tmpdir(), 'vorn-web-test-'));
  try {
    const result = spawnSync(join(native, 'vorn'), ['modplay', '--wav', join(dir, 'song.wav'), file], { encoding: 'utf8' });
    const m = /([0-9.]+) s played/.exec(result.stderr);
    assert.ok(m, result.stderr);
    return Number(m[1]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The controls the page offers now, in document order, by id (or by label for the key buttons).
function enabledControls() {
  const name = (e) => e.id || e.getAttribute('aria-label') || e.textContent.trim();
  return [...document.querySelectorAll('button, input')]
    .filter((e) => !e.disabled && !e.hidden && e.offsetParent !== null && e.id !== 'overlay')
    .map(name);
}

test('while the demo runs, the PC has the keyboard only with the focus, and every control is reached and worked from the keyboard', { timeout: 120_000 }, async () => {
  const { page, problems } = await open('index.html');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await page.click('#start');
  await page.waitForFunction(() => window.vornPage.pictureStartNs() > 200e6, { timeout: 30_000, polling: 20 });
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'));
  const keyLog = () => page.evaluate(() => window.vornPage.keyLog());

  // Start gives the picture the focus, with a ring to show it, and the keys go to the PC.
  assert.equal(await focused(), 'screen');
  assert.equal(await page.$eval('#stage', (s) => getComputedStyle(s).outlineStyle), 'solid');
  await page.keyboard.press('KeyX');
  await page.waitForFunction(() => window.vornPage.keyLog().includes('2D@'), { timeout: 5_000 });

  // Tab leaves the picture and never reaches the PC; from there on keys are the page's.
  await page.keyboard.press('Tab');
  assert.notEqual(await focused(), 'screen');
  const controls = await page.evaluate(enabledControls);
  const reached = new Set([await focused()]);
  for (let i = 0; i < 3 * controls.length && reached.size < controls.length; ++i) {
    await page.keyboard.press('Tab');
    reached.add(await focused());
  }
  assert.deepEqual(controls.filter((c) => !reached.has(c)), [], `reached ${[...reached].join(', ')}`);
  const log = await keyLog();
  assert.ok(!log.includes('0F@') && !log.includes('8F@'), `Tab reached the PC: ${log}`);

  // Pause from its button with Space, and back; neither Space nor Enter reaches the PC.
  await page.focus('#pause');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.vornPage.paused()), true);
  assert.equal(await page.$eval('#pause', (b) => b.getAttribute('aria-pressed')), 'true');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.vornPage.paused()), false);
  // The page's own keys work wherever the focus is, and the PC never sees them.
  await page.keyboard.down('AltLeft');
  await page.keyboard.press('KeyP');
  await page.keyboard.up('AltLeft');
  assert.equal(await page.evaluate(() => window.vornPage.paused()), true);
  await page.keyboard.press('Pause');
  assert.equal(await page.evaluate(() => window.vornPage.paused()), false);
  const after = await keyLog();
  for (const code of ['39@', '1C@', '19@']) assert.ok(!after.includes(code), `${code} reached the PC: ${after}`);

  // A hidden tab pauses, and carries on when shown again.
  const visibility = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { value: h, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await visibility(true);
  assert.equal(await page.evaluate(() => window.vornPage.paused()), true);
  await visibility(false);
  assert.equal(await page.evaluate(() => window.vornPage.paused()), false);

  // The key button for the digit 2, from the keyboard, answers the prompt (logged once the machine,
  // held back until the sound runs again after the hidden tab, takes it: under load that can take a while).
  await page.focus('#keys button[data-digit="2"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.vornPage.keyLog().includes('03@'), { timeout: 30_000 });
  await page.waitForFunction(() => document.getElementById('screen').dataset.frameWidth === '640', { timeout: 30_000 });
  assert.match(await page.$eval('#status', (s) => s.textContent), /title picture/);
  assert.deepEqual(problems, []);
  await page.close();
});

// A pause let go at once (Pause pressed twice, a tab hidden and shown in a moment): the sound and the
// show carry on, however soon after the pause the resume comes.
test('a pause let go at once leaves the sound playing and the show running', { timeout: 60_000 }, async () => {
  const { page, problems } = await open('index.html');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await page.click('#start');
  await page.waitForFunction(() => window.vornPage.audioStats() && window.vornPage.audioStats().played > 0,
                             { timeout: 30_000, polling: 20 });
  for (const gap of [0, 20, 45]) {
    await page.evaluate(async (ms) => {
      const key = (type) => document.dispatchEvent(new KeyboardEvent(type, { code: 'Pause', key: 'Pause', bubbles: true }));
      key('keydown'); key('keyup');
      await new Promise((r) => setTimeout(r, ms));
      key('keydown'); key('keyup');
    }, gap);
    assert.equal(await page.evaluate(() => window.vornPage.paused()), false);
    await new Promise((r) => setTimeout(r, 300));
    const before = await page.evaluate(() => [window.vornPage.audioStats().played, window.vornPage.pictureStartNs()]);
    await new Promise((r) => setTimeout(r, 700));
    const after = await page.evaluate(() => [window.vornPage.audioStats(), window.vornPage.pictureStartNs()]);
    assert.equal(after[0].paused, false, `the sound stayed paused after a pause let go ${gap} ms later`);
    assert.ok(after[0].played > before[0], `no sound played after a pause let go ${gap} ms later`);
    assert.ok(after[1] > before[1], `the show stood still after a pause let go ${gap} ms later`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('Start without a gesture, where the browser will not start the sound, runs the demo silent within seconds', { timeout: 60_000 }, async () => {
  const args = ['--autoplay-policy=document-user-activation-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const strict = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  try {
    const page = await strict.newPage();
    await page.goto(suite.server.url + 'index.html', { waitUntil: 'load' });
    // Puppeteer's own evaluations count as a user's gesture: until the page has made up its mind
    // about the sound, it is asked only through the protocol, without one.
    const session = await page.createCDPSession();
    const ask = async (expression) => (await session.send('Runtime.evaluate', { expression, returnByValue: true, userGesture: false })).result.value;
    const until = async (expression, ms) => {
      const end = Date.now() + ms;
      while (!(await ask(expression))) {
        assert.ok(Date.now() < end, `waited ${ms} ms for ${expression}`);
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    await until('window.vornPage && window.vornPage.ready', 30_000);
    const started = Date.now();
    await ask("document.getElementById('start').click()");
    await until('window.vornPage.pictureStartNs() > 500e6 && window.vornPage.runs === 1', 6_000);
    const seconds = (Date.now() - started) / 1000;
    assert.equal(await page.evaluate(() => window.vornPage.sound), null);
    assert.equal(await page.$eval('#sound', (b) => b.hidden), false, 'no offer to enable the sound');
    assert.match(await page.$eval('#status', (s) => s.textContent), /silent|without sound/);
    // And it is the golden run still.
    const golden = framesOf(readFileSync(join(source, 'tests/golden/port2.txt'), 'utf8'));
    const frame = await page.evaluate(canvasFrame);
    assert.equal(frame.hash, golden.get(frame.startNs)?.hash, `the frame at ${frame.startNs} ns`);
    assert.ok(seconds < 6, `${seconds} s`);
    // A click (a gesture) on Enable sound brings the music in where the picture is.
    await page.click('#sound');
    await page.waitForFunction(() => window.vornPage.audioStats() && window.vornPage.audioStats().played > 0, { timeout: 10_000 });
    assert.equal(await page.$eval('#sound', (b) => b.hidden), true);
    const heard = await page.evaluate(() => window.vornPage.heard());
    const shown = await page.evaluate(() => window.vornPage.pictureStartNs() / 1e9);
    assert.ok(Math.abs(heard - shown) < 0.5, `sound at ${heard} s, picture at ${shown} s`);
  } finally {
    await strict.close();
  }
});

// The WAV the page offers (Recording) against `vorn render --wav` of the same run: the same samples,
// the make-up gain included, from the first sound on. Before it the card plays silence at another
// rate, which the page writes as silence as long and the native resampler a millisecond shorter.
async function sameSoundAsNative(page, t) {
  const b64 = await page.evaluate(async () => {
    const bytes = new Uint8Array(await window.vornPage.wav().arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(s);
  });
  const samples = (bytes) => new Int16Array(bytes.buffer, bytes.byteOffset + 44, (bytes.length - 44) / 2);
  const here = samples(Buffer.from(b64, 'base64'));
  const dir = mkdtempSync(join(tmpdir(), 'vorn-web-test-'));
  try {
    execFileSync(join(native, 'vorn'), ['render', '-q', '--key', '2@1', '--wav', join(dir, 'run.wav')]);
    const there = samples(readFileSync(join(dir, 'run.wav')));
    const from = (s) => s.findIndex((v) => v !== 0) & ~1;  // the frame it is in
    const a = here.subarray(from(here)), b = there.subarray(from(there));
    assert.ok(b.length > 30870 * 2 * 60 && a.length >= b.length, `${a.length} samples here, ${b.length} natively`);
    const differ = b.findIndex((v, i) => v !== a[i]);
    assert.equal(differ, -1, `the sound differs ${differ / 2 / 30870} s after it starts`);
    t.diagnostic(`the WAV: ${b.length / 2} frames from the first sound on, the same as vorn render --wav's; `
                 + `the silence before ${(from(here) - from(there)) / 2} frames longer`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('after the end, Restart runs the demo again, the same frames, and the WAV is the native one', { timeout: 240_000 }, async (t) => {
  const golden = framesOf(readFileSync(join(source, 'tests/golden/port2.txt'), 'utf8'));
  const lastGolden = Math.max(...golden.keys());
  const { page, problems } = await open('index.html?port=2&speed=8');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  const runs = [];
  for (let run = 1; run <= 2; ++run) {
    assert.equal(await page.$eval('#start', (b) => b.textContent), run === 1 ? 'Start' : 'Restart');
    await page.click('#start');
    await page.waitForFunction((n) => window.vornPage.runs === n, {}, run);
    const seen = [];
    while (!(await page.evaluate((n) => window.vornPage.ended >= n, run))) {
      const f = await page.evaluate(canvasFrame);
      if (f && f.startNs >= 0 && (seen.length === 0 || seen[seen.length - 1].startNs !== f.startNs)) seen.push(f);
      if (process.env.VORN_DEBUG) console.error(run, f && f.startNs, seen.length, await page.evaluate(() => [window.vornPage.paused(), document.hidden, document.getElementById('status').textContent].join(' ')));
      await new Promise((r) => setTimeout(r, 150));
    }
    // The live page stays at the DOS prompt a little longer than the golden run: those frames are
    // held against the other run's.
    for (const f of seen.filter((f) => f.startNs <= lastGolden))
      assert.equal(f.hash, golden.get(f.startNs)?.hash, `run ${run}: the frame at ${f.startNs} ns`);
    if (run === 2)
      for (const f of seen.filter((f) => f.startNs > lastGolden)) {
        const before = runs[0].find((g) => g.startNs === f.startNs);
        if (before) assert.equal(f.hash, before.hash, `the frame at ${f.startNs} ns in both runs`);
      }
    assert.ok(seen.length >= 10, `run ${run}: only ${seen.length} frames looked at`);
    assert.equal(await page.evaluate(() => window.vornPage.exitCode), 0);
    // At the end only what still applies can be pressed.
    assert.equal(await page.$eval('#pause', (b) => b.disabled), true);
    assert.equal(await page.$eval('#esc', (b) => b.disabled), true);
    assert.equal(await page.$eval('#start', (b) => b.disabled), false);
    runs.push(seen);
    if (run === 1) await sameSoundAsNative(page, t);
  }
  t.diagnostic(`run 1: ${runs[0].length} frames checked, run 2: ${runs[1].length}, all the golden run's`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a module dropped on the page plays through the player and card model, its position shown', { timeout: 60_000 }, async () => {
  const file = join(source, 'tests/data/modules/six.mod');
  const { page, problems } = await open('index.html');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  const drop = async (path, name) => {
    const b64 = readFileSync(path).toString('base64');
    await page.evaluate((data, fileName) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], fileName));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, b64, name);
  };
  await drop(file, 'six.mod');
  await page.waitForFunction(() => window.vornPage.song && window.vornPage.song.length !== null && window.vornPage.song.time > 1,
                             { timeout: 30_000, polling: 50 });
  const song = await page.evaluate(() => window.vornPage.song);
  assert.ok(song.row && song.row.row >= 0 && song.row.length > 0, JSON.stringify(song));
  assert.match(await page.$eval('#status', (s) => s.textContent), /position \d+\/\d+, row \d+/);
  if (song.audio) assert.ok(song.audio.played > 0 && song.audio.nonzero > 0, JSON.stringify(song.audio));
  await page.waitForFunction(() => window.vornPage.song.time > 2.5, { timeout: 30_000, polling: 50 });
  const later = await page.evaluate(() => window.vornPage.song.row);
  assert.ok(later.order * 64 + later.row > song.row.order * 64 + song.row.row, 'the position moved on');
  assert.ok(Math.abs(song.length - nativeModplaySeconds(file)) < 0.006, `${song.length} s played here`);

  // A file that is no module says why.
  await page.click('#stop-song');
  await drop(join(source, 'tests/data/modules/truncated.mod'), 'truncated.mod');
  await page.waitForFunction(() => /truncated module/.test(document.getElementById('status').textContent), { timeout: 10_000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test('once loaded, the page works offline, and it can be installed', { timeout: 60_000 }, async () => {
  const { page, problems } = await open('index.html');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await page.evaluate(() => navigator.serviceWorker.ready);
  const manifest = await page.evaluate(async () => (await fetch(document.querySelector('link[rel=manifest]').href)).json());
  assert.ok(manifest.name && manifest.start_url && manifest.display === 'standalone', JSON.stringify(manifest));
  assert.ok(manifest.icons.some((i) => i.sizes === '512x512') && manifest.icons.some((i) => i.sizes === '192x192'));
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await page.click('#start');
  await page.waitForFunction(() => window.vornPage.pictureStartNs() > 200e6, { timeout: 30_000 });
  // The request that failed before the service worker answered it from its cache is the only problem.
  assert.deepEqual(problems.filter((p) => !p.startsWith('request failed')), []);
  await page.close();
});

test('?port= other than 2 says why there is no sound, and one the prompt does not take is refused', { timeout: 60_000 }, async () => {
  const { page, problems } = await open('index.html?port=9');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  assert.match(await page.$eval('#status', (s) => s.textContent), /\?port=9 is not an answer the prompt takes/);
  await page.click('#start');
  await page.waitForFunction(() => window.vornPage.pictureStartNs() > 1.5e9, { timeout: 30_000 });
  assert.equal(await page.$eval('#screen', (s) => s.dataset.frameWidth), '720', 'the prompt still waits');
  await page.close();

  const other = await open('index.html?port=3&speed=4');
  await other.page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await other.page.click('#start');
  await other.page.waitForFunction(() => document.getElementById('screen').dataset.frameWidth === '640', { timeout: 30_000 });
  assert.match(await other.page.$eval('#status', (s) => s.textContent), /silent: the card is at 0x220, the demo was told 0x230/);
  assert.deepEqual([...problems, ...other.problems], []);
  await other.page.close();
});
