// Pictures of the page as a newcomer sees it, for a look by eye: before Start, while the demo runs,
// and at its end, in a 1366x650 window and on a phone-sized screen. Usage: node screenshots.mjs [DIR]
// (default /tmp/vorn-shots). The end is reached with ?speed=, which runs the demo silent and fast.
import puppeteer from 'puppeteer-core';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './server.js';

const here = dirname(fileURLToPath(import.meta.url));
const site = resolve(process.env.VORN_SITE || join(here, '../../build-web/site'));
const out = process.argv[2] || '/tmp/vorn-shots';
mkdirSync(out, { recursive: true });
const server = await serve(site);
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });

const SCREENS = [
  { name: 'desktop', viewport: { width: 1366, height: 650 } },
  { name: 'phone', viewport: { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true } },
];
for (const s of SCREENS) {
  const page = await browser.newPage();
  await page.setViewport(s.viewport);
  await page.goto(server.url + 'index.html', { waitUntil: 'load' });
  await page.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 700));  // the poster
  await page.screenshot({ path: join(out, `${s.name}-1-before.png`) });
  await page.click('#overlay');
  await page.waitForFunction(() => window.vornPage.pictureStartNs() > 300e6, { timeout: 30_000 });
  await page.screenshot({ path: join(out, `${s.name}-2-prompt.png`) });
  await page.click('#pixels');
  await page.screenshot({ path: join(out, `${s.name}-2-prompt-sharp.png`) });
  await page.click('#pixels');
  await page.focus('#screen');
  await page.keyboard.press('Digit2');
  await page.waitForFunction(() => window.vornPage.pictureStartNs() > 3.5e9, { timeout: 30_000 });
  await page.waitForFunction(() => document.querySelectorAll('#scenes button').length > 0, { timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 600));  // the bar and the scene on show marked
  await page.screenshot({ path: join(out, `${s.name}-3-running.png`) });
  // A module dropped on the page while the demo runs.
  const module = readFileSync(join(here, '../../tests/data/modules/six.mod')).toString('base64');
  await page.evaluate((data) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'six.mod'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, module);
  await page.waitForFunction(() => window.vornPage.song && window.vornPage.song.time > 2, { timeout: 30_000 });
  await page.screenshot({ path: join(out, `${s.name}-6-module.png`) });
  await page.close();

  const fast = await browser.newPage();
  await fast.setViewport(s.viewport);
  await fast.goto(server.url + 'index.html?port=2&speed=8', { waitUntil: 'load' });
  await fast.waitForFunction(() => window.vornPage.ready, { timeout: 30_000 });
  await fast.click('#start');
  await fast.waitForFunction(() => window.vornPage.pictureStartNs() > 20e9, { timeout: 60_000 });
  await fast.screenshot({ path: join(out, `${s.name}-4-plasma.png`) });
  await fast.waitForFunction(() => window.vornPage.ended > 0, { timeout: 120_000 });
  await fast.screenshot({ path: join(out, `${s.name}-5-end.png`) });
  await fast.close();
}
await browser.close();
await server.close();
console.log('screenshots in ' + out);
