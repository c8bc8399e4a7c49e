// The page's Inspector button in a real browser (as page.test.mjs: Debian's chromium, headless): on,
// the picture on show is the inspector's view; off, the PC's picture again.
//
// Run with: node --test inspector.test.mjs (VORN_SITE, CHROMIUM as for page.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite } from './browser.js';

const suite = browserSuite();

test('the Inspector button shows the inspector\'s view and hides it', { timeout: 120_000 }, async () => {
  const page = await suite.browser.newPage();
  await page.setViewport({ width: 1400, height: 1100 });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('exception: ' + e.message));
  await page.goto(suite.server.url + 'index.html?port=2#t=20', { waitUntil: 'load' });
  await page.click('#start');
  const width = () => Number(document.getElementById('screen').dataset.frameWidth);
  await page.waitForFunction(() => {
    const w = Number(document.getElementById('screen').dataset.frameWidth);
    return w > 0 && w !== 1280;
  }, { timeout: 30_000 });
  await page.waitForFunction(() => !document.getElementById('inspector').disabled, { timeout: 30_000 });
  await page.click('#inspector');
  await page.waitForFunction(() => Number(document.getElementById('screen').dataset.frameWidth) === 1280, { timeout: 30_000 });
  assert.equal(await page.evaluate(() => document.getElementById('inspector').getAttribute('aria-pressed')), 'true');
  assert.equal(await page.evaluate(() => Number(document.getElementById('screen').dataset.frameHeight)), 960);
  await page.click('#inspector');
  await page.waitForFunction(() => Number(document.getElementById('screen').dataset.frameWidth) !== 1280, { timeout: 30_000 });
  assert.ok((await page.evaluate(width)) > 0);
  assert.deepEqual(problems, []);
  await page.close();
});
