// The worker around the page's second machine (vorn-worker.wasm, worker_web.cpp): one job per
// message, {job: 'fast', keys}, {job: 'still', keys, seconds} or {job: 'modplay', bytes}; what the machine makes goes back as
// messages while it runs. The sound is sent in batches of about a quarter of a second, each with
// the rows that start in it: a message per block of the card's would be a hundred a second.
importScripts('vorn-worker.js');

const BATCH_FRAMES = 8192;

let batch = null;  // {parts, frames, rate, start, rows}

function flush() {
  if (!batch || batch.frames === 0) return;
  const samples = new Int16Array(2 * batch.frames);
  let at = 0;
  for (const part of batch.parts) {
    samples.set(part, at);
    at += part.length;
  }
  postMessage({ type: 'audio', samples, rate: batch.rate, start: batch.start, rows: batch.rows }, [samples.buffer]);
  batch = null;
}

const vornWorker = {
  progress(seconds, frames, rgb, width, height) {
    const rgba = new Uint8ClampedArray(4 * width * height);
    for (let i = 0; i < rgb.length; ++i) {
      const c = rgb[i];
      rgba[4 * i] = c >>> 16;
      rgba[4 * i + 1] = (c >>> 8) & 0xFF;
      rgba[4 * i + 2] = c & 0xFF;
      rgba[4 * i + 3] = 0xFF;
    }
    postMessage({ type: 'progress', seconds, frames, width, height, rgba }, [rgba.buffer]);
  },
  song(title, channels, length) {
    postMessage({ type: 'song', title, channels, length });
  },
  audio(samples, rate, start) {
    if (batch && batch.frames > 0 && batch.rate !== rate) flush();
    if (!batch) batch = { parts: [], frames: 0, rate, start, rows: [] };
    if (batch.frames === 0) Object.assign(batch, { rate, start });
    batch.parts.push(samples.slice());
    batch.frames += samples.length / 2;
    if (batch.frames >= BATCH_FRAMES) flush();
  },
  row(at, order, length, pattern, row) {
    // A row belongs with the sound it starts in, which may not have been made yet.
    if (!batch) batch = { parts: [], frames: 0, rate: 0, start: at, rows: [] };
    batch.rows.push({ at, order, length, pattern, row });
  },
};

const ready = createVornWorkerModule({ vornWorker, printErr: (text) => console.error(text) });

onmessage = async (e) => {
  const module = await ready;
  const { job } = e.data;
  if (job === 'fast') {
    const started = performance.now();
    const pointer = module.ccall('vorn_worker_fast', 'number', ['string'], [e.data.keys]);
    const wallSeconds = (performance.now() - started) / 1000;
    postMessage({ type: 'fast-done', report: module.UTF8ToString(pointer), wallSeconds });
  } else if (job === 'still') {
    const found = module.ccall('vorn_worker_still', 'number', ['string', 'number'], [e.data.keys, e.data.seconds]);
    postMessage({ type: 'still-done', found: found === 1 });
  } else if (job === 'modplay') {
    const bytes = new Uint8Array(e.data.bytes);
    const pointer = module._malloc(Math.max(1, bytes.length));
    module.HEAPU8.set(bytes, pointer);
    const started = performance.now();
    const message = module.UTF8ToString(module._vorn_worker_modplay(pointer, bytes.length));
    flush();
    module._free(pointer);
    postMessage({ type: 'modplay-done', message, wallSeconds: (performance.now() - started) / 1000 });
  }
};
