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

// Reads the canvas back and undoes the page's whole-number enlargement: the frame as the machine
// gave it, hashed as the golden runs hash a frame (FNV-1a over 64-bit words of 0x00RRGGBB pixels).
// Runs in the page, in one go with the question which frame it is.
export function canvasFrame() {
  const screen = document.getElementById('screen');
  const width = Number(screen.dataset.frameWidth), height = Number(screen.dataset.frameHeight);
  if (!width || !height) return null;
  const kx = screen.width / width, ky = screen.height / height;
  const rgba = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
  const words = new Uint32Array(width * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const at = 4 * (y * ky * screen.width + x * kx);
      words[y * width + x] = (rgba[at] << 16) | (rgba[at + 1] << 8) | rgba[at + 2];
    }
  const mask = (1n << 64n) - 1n;
  let h = 0xcbf29ce484222325n;
  for (let i = 0; i + 1 < words.length; i += 2) {
    const w = BigInt(words[i]) | (BigInt(words[i + 1]) << 32n);
    h = ((h ^ w) * 0x100000001b3n) & mask;
  }
  if (words.length % 2) {
    // The tail byte by byte, as the native hash does.
    for (let b = 0; b < 4; ++b) h = ((h ^ BigInt((words[words.length - 1] >>> (8 * b)) & 0xFF)) * 0x100000001b3n) & mask;
  }
  return {
    width, height, hash: h.toString(16).padStart(16, '0'),
    startNs: window.vornPage.pictureStartNs(),
    audio: window.vornPage.audioStats(),
    heard: window.vornPage.heard(),
  };
}
