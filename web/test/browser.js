// What the browser tests share: the paths, the page served from the loopback interface, Debian's
// chromium driven by puppeteer-core, and a page that remembers every problem it meets.
//
// VORN_SITE: the built page (build-web/site); VORN_NATIVE: the native build, for `vorn render`;
// CHROMIUM: the browser.
import { before, after } from 'node:test';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from './server.js';

const here = dirname(fileURLToPath(import.meta.url));
export const source = resolve(here, '../..');
export const site = resolve(process.env.VORN_SITE || join(source, 'build-web/site'));
export const native = resolve(process.env.VORN_NATIVE || join(source, 'build'));
export const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

// Starts the server and the browser before the file's tests and stops them after; `suite.server`
// and `suite.browser` are set meanwhile, and `suite.open(path)` opens a page.
export function browserSuite() {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await serve(site);
    // The browser's sandbox refuses to start as root, which CI is.
    const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
    suite.browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  });
  after(async () => {
    if (suite.browser) await suite.browser.close();
    if (suite.server) await suite.server.close();
  });
  // A page that remembers every console error, uncaught exception and failed request.
  suite.open = async (path) => {
    const page = await suite.browser.newPage();
    await page.setViewport({ width: 1000, height: 900 });
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
    page.on('pageerror', (e) => problems.push('exception: ' + e.message));
    page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
    await page.goto(suite.server.url + path, { waitUntil: 'load' });
    return { page, problems };
  };
  return suite;
}

// "START_NS WxH HASH" lines of a fingerprint, by start time.
export function framesOf(report) {
  const frames = new Map();
  for (const line of report.split('\n')) {
    const m = /^(\d+) (\d+)x(\d+) ([0-9a-f]{16})$/.exec(line);
    if (m) frames.set(Number(m[1]), { width: Number(m[2]), height: Number(m[3]), hash: m[4] });
  }
  return frames;
}
