import puppeteer from 'puppeteer-core';
import { serve } from './server.js';
const server = await serve('/work/wt/web/build-web/site');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const page = await browser.newPage();
page.on('console', (m) => console.log('console', m.type(), m.text()));
page.on('pageerror', (e) => console.log('pageerror', e.message));
await page.goto(server.url + 'index.html?port=2&speed=8');
await page.waitForFunction(() => window.vornPage.ready);
for (let run = 1; run <= 2; ++run) {
  await page.click('#start');
  for (let i = 0; i < 60; ++i) {
    await new Promise((r) => setTimeout(r, 1000));
    const s = await page.evaluate(() => [window.vornPage.runs, window.vornPage.ended, window.vornPage.pictureStartNs() / 1e9, window.vornPage.exitCode, document.getElementById('status').textContent]);
    console.log(run, i, JSON.stringify(s));
    if (s[1] >= run) break;
  }
}
await browser.close(); await server.close();
