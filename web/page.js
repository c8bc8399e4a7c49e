// The page around the machine: the start button, the picture, the sound, the keys.
//
// index.html runs the demo as it would be watched: paced by the sound, keys from the keyboard or
// the port buttons. index.html?run=fast runs it headless instead, as fast as the browser allows,
// and shows the report of the golden runs (the hash of every frame and of the audio); &keys= sets
// the key script (KEY@SECONDS[:HOLD], comma-separated; "2@1" when not given), as the golden runs'.
// ?port=D answers the prompt with that digit a second after power-on, as `vorn --port D` does.
import { scanCodes, digitPress, useKeyTable } from './keys.js';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
const screen = $('screen');
const status = (text) => { $('status').textContent = text; };

// --- the picture ---------------------------------------------------------------------------------

// The frame is drawn repeated a whole number of times (to at least the size it is shown at), and the
// browser only filters that down to the 4:3 box: crisp pixels, all of one width.
const frameCanvas = document.createElement('canvas');
const frameContext = frameCanvas.getContext('2d');
const screenContext = screen.getContext('2d');

function show(module, fast) {
  const width = module._vorn_picture_width(fast);
  const height = module._vorn_picture_height(fast);
  if (width <= 0 || height <= 0) return;
  const pointer = module._vorn_picture(fast);
  const pixels = new Uint8ClampedArray(module.HEAPU8.buffer, pointer, width * height * 4);
  if (frameCanvas.width !== width || frameCanvas.height !== height) {
    frameCanvas.width = width;
    frameCanvas.height = height;
  }
  frameContext.putImageData(new ImageData(pixels.slice(), width, height), 0, 0);
  const box = screen.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  const kx = Math.max(1, Math.ceil((box.width * ratio) / width));
  const ky = Math.max(1, Math.ceil((box.height * ratio) / height));
  if (screen.width !== kx * width || screen.height !== ky * height) {
    screen.width = kx * width;
    screen.height = ky * height;
  }
  screenContext.imageSmoothingEnabled = false;
  screenContext.drawImage(frameCanvas, 0, 0, screen.width, screen.height);
  screen.dataset.frameWidth = width;
  screen.dataset.frameHeight = height;
}

// --- the sound -------------------------------------------------------------------------------------

// The live session hands over its sound through the native outputs' output stage (host/audio/gain.h:
// the card's line output and the 18 dB make-up gain); the headless mode's audio hash is taken from
// the card's own output, before it.

// The card's stream through the worklet; the virtual time it is playing paces the machine.
class Sound {
  static async open() {
    // Made inside the click: browsers start sound only after a gesture.
    const context = new AudioContext({ latencyHint: 'interactive' });
    const resumed = context.resume();
    await context.audioWorklet.addModule('audio-worklet.js');
    await resumed;
    return new Sound(context);
  }

  constructor(context) {
    this.context = context;
    this.node = new AudioWorkletNode(context, 'vorn-output', { outputChannelCount: [2] });
    this.gain = context.createGain();
    this.node.connect(this.gain).connect(context.destination);
    this.report = { time: null, at: 0, starved: true, drained: true, played: 0, nonzero: 0, peak: 0 };
    this.node.port.onmessage = (e) => { this.report = e.data; };
  }

  send(samples, rate, start) {
    const floats = new Float32Array(samples.length);
    for (let i = 0; i < samples.length; ++i) floats[i] = Math.max(-1, Math.min(1, samples[i] / 32768));
    this.node.port.postMessage({ samples: floats, rate, start }, [floats.buffer]);
  }

  // Virtual seconds being heard: the worklet's last word, carried forward by the device's clock
  // (but not past a block or two, and not while it is starved), less the output's latency. Negative
  // when the device does not run, and the machine goes by the wall clock.
  clock() {
    if (this.context.state !== 'running') return -1;
    const r = this.report;
    if (r.time === null) return 0;
    const since = r.starved ? 0 : Math.min(Math.max(0, this.context.currentTime - r.at), 0.05);
    const latency = this.context.outputLatency || this.context.baseLatency || 0;
    return Math.max(0, r.time + since - latency);
  }

  set muted(on) { this.gain.gain.value = on ? 0 : 1; }

  // A seek: the worklet fades out what it holds; until it reports the new stream the clock says 0,
  // which the session reads as "not there yet".
  cut() {
    this.node.port.postMessage({ cut: true });
    this.report = { ...this.report, time: null };
  }

  pause(on) { if (on) this.context.suspend(); else this.context.resume(); }
}

// --- the live run ----------------------------------------------------------------------------------

let live = null;  // {module, sound}

function sendKeys(codes) {
  if (!live) return;
  for (const c of codes) live.module._vorn_key(c);
}

// The timeline, with the window's keys: Alt+Left/Right five seconds, Alt+PageUp/PageDown the scenes,
// Alt+Home the start, Alt+Comma/Period a frame (paused).
const TIMELINE_KEYS = {
  ArrowLeft: (m) => m._vorn_seek_by(-5), ArrowRight: (m) => m._vorn_seek_by(5),
  PageUp: (m) => m._vorn_scene(-1), PageDown: (m) => m._vorn_scene(1), Home: (m) => m._vorn_restart(),
  Comma: (m) => m._vorn_step(-1), Period: (m) => m._vorn_step(1),
};

function onKey(event) {
  if (live && event.altKey && !event.ctrlKey && event.code in TIMELINE_KEYS) {
    if (event.type === 'keydown' && !event.repeat) TIMELINE_KEYS[event.code](live.module);
    event.preventDefault();
    return;
  }
  if (event.type === 'keydown' && event.altKey && event.code === 'Enter') {
    if (!event.repeat) toggleFullscreen();
    event.preventDefault();
    return;
  }
  if (!live) return;
  const codes = scanCodes(event);
  if (codes.length === 0) return;
  sendKeys(codes);
  // The browser's own shortcuts stay the browser's.
  if (!event.ctrlKey && !event.metaKey) event.preventDefault();
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $('stage').requestFullscreen().catch(() => {});
}

async function startLive() {
  $('start').disabled = true;
  $('start').blur();
  let sound = null;
  try {
    sound = await Sound.open();
  } catch (e) {
    console.warn('vorn: no sound (' + e.message + '); running without it');
  }
  const host = {
    audioClock: () => (sound ? sound.clock() : -1),
    audioDrained: () => !sound || sound.report.drained,
    audio: (samples, rate, start) => { if (sound) sound.send(samples, rate, start); },
    audioCut: () => { if (sound) sound.cut(); },
    audioPaused: (on) => { if (sound) sound.pause(on); },
    progress: () => {},
  };
  const module = await createVornModule({ vornHost: host, printErr: (text) => console.error(text) });
  useKeyTable(module);
  live = { module, sound };
  window.vornPage.sound = sound;
  for (const b of document.querySelectorAll('#ports button')) b.disabled = false;
  $('mute').disabled = !sound;
  status(sound ? 'Running. Choose the card\'s port at the prompt.' : 'Running without sound.');
  const port = Number(params.get('port')) || 0;
  const finished = module.ccall('vorn_live', 'number', ['number'], [port], { async: true });
  // A link to a moment: index.html#t=31.5 opens the show there.
  const at = /(?:^#|&)t=([0-9]+(?:\.[0-9]*)?)/.exec(location.hash);
  if (at) module._vorn_seek(Number(at[1]));
  const draw = () => {
    if (module._vorn_present()) {
      show(module, 0);
      window.vornPage.frames += 1;
    }
    if (module._vorn_finished()) return;
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  const code = await finished;
  window.vornPage.exitCode = code;
  status(code === 0 ? 'The demo has ended. Reload the page to watch it again.'
                    : code === 130 ? 'Ended with Ctrl-Break at the prompt.' : 'The run stopped (exit code ' + code + ').');
}

// --- the headless run ------------------------------------------------------------------------------

async function runFast() {
  document.body.classList.add('fast');
  const keys = params.get('keys') ?? '2@1';
  status('Running headless with keys ' + keys + ' ...');
  let module = null;
  const host = {
    audioClock: () => -1,
    audioDrained: () => true,
    audio: () => {},
    progress: (seconds, frames) => {
      show(module, 1);
      status(`Running headless: ${seconds.toFixed(1)} s virtual, ${frames} frames`);
    },
  };
  module = await createVornModule({ vornHost: host, printErr: (text) => console.error(text) });
  const started = performance.now();
  const pointer = await module.ccall('vorn_fast', 'number', ['string'], [keys], { async: true });
  const wallSeconds = (performance.now() - started) / 1000;
  const report = module.UTF8ToString(pointer);
  const end = /^exit \d+ end_ns (\d+)/.exec(report);
  const virtualSeconds = end ? Number(end[1]) / 1e9 : 0;
  const result = { report, keys, wallSeconds, virtualSeconds, speed: virtualSeconds / wallSeconds };
  $('report').textContent = report;
  status(end ? `Done: ${virtualSeconds.toFixed(2)} s virtual in ${wallSeconds.toFixed(2)} s, `
                 + `${result.speed.toFixed(1)} virtual seconds per second.`
             : 'The run failed: ' + report);
  if (!end) console.error('vorn: ' + report.trim());
  window.vornPage.result = result;
}

// --- the page --------------------------------------------------------------------------------------

window.vornPage = {
  frames: 0,
  exitCode: null,
  result: null,
  sound: null,
  // What the worklet has played: output frames with the card's sound, non-silent samples, peak.
  // The live run's picture on display: its start in virtual nanoseconds, and the key codes given so
  // far with their virtual times ("CODE@MICROSECONDS ...").
  pictureStartNs: () => (live ? live.module._vorn_picture_start_ns(0) : -1),
  keyLog: () => (live ? live.module.UTF8ToString(live.module._vorn_key_log()) : ''),
  // The timeline, for the page's controls: each call returns the virtual seconds it went to.
  // timeline() is {length, complete, scenes: [seconds...]}; keyFile() the key log as the lines
  // `vorn render --keys FILE` plays back (KEY@SECONDS[:HOLD]).
  seek: (seconds) => (live ? live.module._vorn_seek(seconds) : 0),
  seekBy: (seconds) => (live ? live.module._vorn_seek_by(seconds) : 0),
  restart: () => (live ? live.module._vorn_restart() : 0),
  scene: (direction) => (live ? live.module._vorn_scene(direction) : 0),
  step: (direction) => { if (live) live.module._vorn_step(direction); },
  pause: (on) => (live ? live.module._vorn_pause(on ? 1 : 0) : 0),
  paused: () => (live ? live.module._vorn_paused() === 1 : false),
  now: () => (live ? live.module._vorn_now() : 0),
  timeline: () => (live ? JSON.parse(live.module.UTF8ToString(live.module._vorn_timeline())) : null),
  keyFile: () => (live ? live.module.UTF8ToString(live.module._vorn_key_file()) : ''),
  // A small picture of each scene (ImageData, width x 3/4 width), in timeline().scenes' order.
  scenePictures: (width) => {
    if (!live) return [];
    const m = live.module, pointer = m._vorn_scene_stills(width), height = Math.floor(width * 3 / 4);
    const pictures = [];
    for (let i = 0; i < m._vorn_scene_stills_count(); ++i) {
      const bytes = new Uint8ClampedArray(m.HEAPU8.buffer, pointer + i * width * height * 4, width * height * 4);
      pictures.push(new ImageData(bytes.slice(), width, height));
    }
    return pictures;
  },
  audioStats: () => (live && live.sound ? { ...live.sound.report, state: live.sound.context.state } : null),
};

if (params.get('run') === 'fast') {
  runFast();
} else {
  $('start').addEventListener('click', startLive);
  for (const b of document.querySelectorAll('#ports button'))
    b.addEventListener('click', () => {
      sendKeys(digitPress(Number(b.dataset.digit)));
      b.blur();  // so that Space and Enter go to the PC, not to the button again
    });
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('mute').addEventListener('click', () => {
    if (!live || !live.sound) return;
    const on = $('mute').getAttribute('aria-pressed') !== 'true';
    live.sound.muted = on;
    $('mute').setAttribute('aria-pressed', String(on));
    $('mute').textContent = on ? 'Unmute' : 'Mute';
  });
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', onKey);
}
