// The page offline: every file it needs is kept in the browser's cache when the worker installs.
// Online the network comes first (a new build shows at once) and refreshes the cache; offline, or
// when the network fails, the cached copy answers.
const CACHE = 'vorn-v1';
const FILES = ['./', 'index.html', 'page.js', 'keys.js', 'pacing.js', 'wav.js', 'keylog.js', 'audio-worklet.js',
               'style.css', 'worker.js', 'vorn.js', 'vorn.wasm', 'vorn-worker.js', 'vorn-worker.wasm',
               'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) cache.put(request, response.clone());
      return response;
    } catch (e) {
      const cached = await cache.match(request, { ignoreSearch: true });
      if (cached) return cached;
      throw e;
    }
  })());
});
