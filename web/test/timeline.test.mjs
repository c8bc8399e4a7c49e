// The live page's timeline in a real browser (as page.test.mjs: Debian's chromium, headless): a
// link to a moment and a seek show the golden run's frame of that moment, bit for bit, and the time
// a seek takes in the page is reported (not asserted; the goal is 0.5 s).
//
// Run with: node --test timeline.test.mjs (VORN_SITE, CHROMIUM as for page.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, canvasFrame, source, framesOf } from './browser.js';

const suite = browserSuite();
const open = suite.open;


// The start of the golden frame on show at `seconds`.
function onShow(frames, seconds) {
  let best = -1;
  for (const start of frames.keys()) if (start <= seconds * 1e9 && start > best) best = start;
  return best;
}

test('a #t= link and a seek show the whole run\'s frame of that moment', { timeout: 120_000 }, async (t) => {
  const golden = framesOf(readFileSync(join(source, 'tests/golden/port2.txt'), 'utf8'));
  const { page, problems } = await open('index.html?port=2#t=31.5');
  await page.click('#start');
  const linked = onShow(golden, 31.5);
  await page.waitForFunction((ns) => window.vornPage.pictureStartNs() >= ns, { timeout: 30_000, polling: 5 }, linked);
  const first = await page.evaluate(canvasFrame);
  assert.equal(first.startNs, linked, 'the first picture is the one on show at 31.5 s');
  assert.equal(first.hash, golden.get(first.startNs).hash);

  await page.evaluate(() => window.vornPage.pause(true));
  for (const seconds of [12.25, 60.5, 3.1]) {
    const want = onShow(golden, seconds);
    const took = await page.evaluate(async (s, ns) => {
      const started = performance.now();
      window.vornPage.seek(s);
      while (window.vornPage.pictureStartNs() !== ns) await new Promise((r) => setTimeout(r, 2));
      return performance.now() - started;
    }, seconds, want);
    const frame = await page.evaluate(canvasFrame);
    assert.equal(frame.startNs, want, `the picture at ${seconds} s`);
    assert.equal(frame.hash, golden.get(want).hash, `the frame at ${want} ns`);
    t.diagnostic(`seek to ${seconds} s: ${took.toFixed(0)} ms to its frame`);
  }
  const timeline = await page.evaluate(() => window.vornPage.timeline());
  assert.ok(timeline.complete && timeline.length > 70 && timeline.scenes.length >= 5, JSON.stringify(timeline));
  assert.match(await page.evaluate(() => window.vornPage.keyFile()), /^2@1:0\.1\n/);
  const pictures = await page.evaluate(() => window.vornPage.scenePictures(80).map((p) => {
    let lit = 0;
    for (let i = 0; i < p.data.length; i += 4) lit += p.data[i] + p.data[i + 1] + p.data[i + 2] > 0 ? 1 : 0;
    return { width: p.width, height: p.height, lit };
  }));
  assert.equal(pictures.length, timeline.scenes.length);
  for (const p of pictures) assert.equal(`${p.width}x${p.height}`, '80x60');
  assert.ok(pictures.filter((p) => p.lit > 0).length >= pictures.length - 1, JSON.stringify(pictures));
  assert.deepEqual(problems, []);
  await page.close();
});

// The scene pictures under the screen: one a scene, each with a picture, and a click on one shows
// the golden run's frame of the moment it starts, and marks it as the scene on show.
test('a click on a scene\'s picture under the screen shows the whole run\'s frame of that moment', { timeout: 120_000 }, async (t) => {
  const golden = framesOf(readFileSync(join(source, 'tests/golden/port2.txt'), 'utf8'));
  const { page, problems } = await open('index.html?port=2');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await page.click('#start');
  await page.waitForFunction(() => document.querySelectorAll('#scenes button').length >= 5, { timeout: 60_000, polling: 50 });
  const scenes = await page.$$eval('#scenes button', (buttons) => buttons.map((b) => {
    const c = b.querySelector('canvas');
    const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < rgba.length; i += 4) lit += rgba[i] + rgba[i + 1] + rgba[i + 2] > 0 ? 1 : 0;
    return { seconds: Number(b.dataset.seconds), lit, label: b.getAttribute('aria-label') };
  }));
  const timeline = await page.evaluate(() => window.vornPage.timeline());
  assert.deepEqual(scenes.map((s) => s.seconds), timeline.scenes);
  assert.ok(scenes.filter((s) => s.lit > 0).length >= scenes.length - 1, JSON.stringify(scenes));
  assert.equal(await page.$eval('#timeline-note', (n) => n.hidden), true);

  await page.evaluate(() => window.vornPage.pause(true));
  for (const i of [3, 1, scenes.length - 1]) {
    const want = onShow(golden, scenes[i].seconds);
    await page.click(`#scenes li:nth-child(${i + 1}) button`);
    await page.waitForFunction((ns) => window.vornPage.pictureStartNs() === ns, { timeout: 10_000, polling: 5 }, want);
    const frame = await page.evaluate(canvasFrame);
    assert.equal(frame.hash, golden.get(want).hash, `${scenes[i].label}: the frame at ${want} ns`);
    await page.waitForFunction((n) => document.querySelector(`#scenes li:nth-child(${n}) button`).getAttribute('aria-current') === 'true',
                               { timeout: 5_000 }, i + 1);
    t.diagnostic(`${scenes[i].label}: the golden frame at ${want} ns`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// The WAV after a seek back is what was heard, in order: the sound up to the seek, then from the
// moment sought on; not the two runs' sound side by side, nor what was made ahead of the ear.
test('after a seek the WAV offered is what was heard, in the order it was heard', { timeout: 120_000 }, async (t) => {
  const { page, problems } = await open('index.html?port=2&speed=4');
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await page.click('#start');
  await page.waitForFunction(() => window.vornPage.heard() > 16, { timeout: 60_000, polling: 20 });
  const before = await page.evaluate(() => {
    const heard = window.vornPage.heard();
    window.vornPage.seek(5);
    return heard;
  });
  await page.waitForFunction(() => window.vornPage.heard() > 9, { timeout: 30_000, polling: 20 });
  const { seconds, heard } = await page.evaluate(async () => {
    window.vornPage.pause(true);
    const heard = window.vornPage.heard();
    const view = new DataView(await window.vornPage.wav().arrayBuffer());
    return { seconds: view.getUint32(40, true) / 4 / view.getUint32(24, true), heard };
  });
  const want = before + (heard - 5);
  assert.ok(Math.abs(seconds - want) < 0.1, `${seconds} s in the WAV, ${before} s heard before the seek and ${heard - 5} s after`);
  t.diagnostic(`${seconds.toFixed(3)} s in the WAV: ${before.toFixed(3)} s before the seek to 5 s, ${(heard - 5).toFixed(3)} s after`);
  assert.deepEqual(problems, []);
  await page.close();
});
