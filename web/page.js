// The page around the machine: the picture, the sound, the keys, the controls.
//
// index.html runs the demo as it would be watched: paced by the sound, keys from the keyboard (while
// the PC's screen has the focus) or the key buttons. index.html?run=fast runs it headless instead, in
// a Web Worker, as fast as the browser allows, and shows the report of the golden runs (the hash of
// every frame and of the audio); &keys= sets the key script (KEY@SECONDS[:HOLD], comma-separated;
// "2@1" when not given), as the golden runs'; &machine=page runs it on the page's own machine instead,
// the one built with Asyncify, to measure what that costs. ?port=D answers the prompt with that
// digit a second after power-on, as `vorn --port D` does. ?speed=N (for tests) runs the live demo
// without sound, N virtual seconds to a second.
import { scanCodes, digitPress, useKeyTable } from './keys.js';
import { DisplayLock, HeardClock, WallClock } from './pacing.js';
import { wavFile, mainRate } from './wav.js';
import { keyScript } from './keylog.js';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
const screen = $('screen');
const stage = $('stage');
const say = (text) => { $('status').textContent = text; };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const AUDIO_START_MS = 1500;  // how long Start waits for the browser to let the sound start

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

function clockText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// --- the picture ---------------------------------------------------------------------------------

// The frame at its own size; the screen canvas shows it enlarged.
const frameCanvas = document.createElement('canvas');
const frameContext = frameCanvas.getContext('2d');
const screenContext = screen.getContext('2d');
let wholePixels = localStorage.getItem('vorn.pixels') === 'whole';

// The whole-number enlargement (kx, ky) for a frame of width x height in a box of boxW x boxH device
// pixels: every pixel a block of the same size, shaped as near as whole numbers allow to the pixel of
// a 4:3 screen (tall in 320x200, wide in 360x480), as large as fits.
export function wholeScale(width, height, boxW, boxH) {
  const shape = (3 * width) / (4 * height);  // a pixel's height over its width on a 4:3 screen
  let best = { kx: 1, ky: 1, score: -Infinity };
  for (let kx = 1; kx <= 12; ++kx)
    for (let ky = 1; ky <= 12; ++ky) {
      if (kx * width > boxW || ky * height > boxH) continue;
      const off = Math.abs(Math.log(ky / kx / shape));
      // Size counts, but not at the price of a shape far off: 10% off costs as much as a fifth of the area.
      const score = Math.log(kx * ky) - 2.2 * off;
      if (score > best.score) best = { kx, ky, score };
    }
  return best;
}

function layout(width, height) {
  const box = stage.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  let kx, ky;
  // A frame wider or taller than the box has no whole-number size in it: it is fitted instead.
  const whole = wholePixels && width <= box.width * ratio && height <= box.height * ratio;
  if (whole) {
    ({ kx, ky } = wholeScale(width, height, Math.floor(box.width * ratio), Math.floor(box.height * ratio)));
    screen.style.width = `${(kx * width) / ratio}px`;
    screen.style.height = `${(ky * height) / ratio}px`;
  } else {
    // Drawn a whole number of times, then filtered down to the box: crisp pixels of one width. A
    // frame the box is narrower than is not filtered (text would blur), only sampled.
    kx = Math.max(1, Math.ceil((box.width * ratio) / width));
    ky = Math.max(1, Math.ceil((box.height * ratio) / height));
    screen.style.width = screen.style.height = '';
    screen.classList.toggle('crisp', width > box.width * ratio || height > box.height * ratio);
  }
  stage.classList.toggle('whole', whole);
  if (screen.width !== kx * width || screen.height !== ky * height) {
    screen.width = kx * width;
    screen.height = ky * height;
  }
}

// Shows R, G, B, A bytes of a width x height frame.
function showPixels(rgba, width, height) {
  if (frameCanvas.width !== width || frameCanvas.height !== height) {
    frameCanvas.width = width;
    frameCanvas.height = height;
  }
  frameContext.putImageData(new ImageData(rgba, width, height), 0, 0);
  redraw();
}

function redraw() {
  const width = frameCanvas.width, height = frameCanvas.height;
  if (!width || !height) return;
  layout(width, height);
  screenContext.imageSmoothingEnabled = false;
  screenContext.drawImage(frameCanvas, 0, 0, screen.width, screen.height);
  screen.dataset.frameWidth = width;
  screen.dataset.frameHeight = height;
  $('shot').disabled = false;
}

function showModule(module, fast) {
  const width = module._vorn_picture_width(fast);
  const height = module._vorn_picture_height(fast);
  if (width <= 0 || height <= 0) return;
  const pointer = module._vorn_picture(fast);
  showPixels(new Uint8ClampedArray(module.HEAPU8.buffer, pointer, width * height * 4).slice(), width, height);
}

// A text screen of the page's own (the module player's), 640x400 in the PC's colours.
function showText(lines) {
  frameCanvas.width = 640;
  frameCanvas.height = 400;
  frameContext.fillStyle = '#0000aa';
  frameContext.fillRect(0, 0, 640, 400);
  frameContext.font = '20px monospace';
  frameContext.textBaseline = 'top';
  lines.forEach((line, i) => {
    frameContext.fillStyle = i === 0 ? '#ffff55' : '#aaaaaa';
    frameContext.fillText(line, 24, 24 + 30 * i);
  });
  delete screen.dataset.frameWidth;
  redraw();
}

function screenshot() {
  if (!frameCanvas.width) return;
  const at = live ? clockText(live.seconds()).replace(':', 'm') + 's' : 'still';
  frameCanvas.toBlob((blob) => download(blob, `vorn-${at}.png`), 'image/png');
}

// --- the sound -------------------------------------------------------------------------------------

// The page's audio device: one per page, made inside a click (browsers start sound only after a
// gesture), or nothing when the browser does not let it start within AUDIO_START_MS.
class Sound {
  static async open() {
    let context;
    try {
      context = new AudioContext({ latencyHint: 'interactive' });
    } catch (e) {
      console.warn('vorn: no sound (' + e.message + ')');
      return null;
    }
    const ready = (async () => {
      await context.resume();
      await context.audioWorklet.addModule('audio-worklet.js');
      return true;
    })().catch((e) => { console.warn('vorn: no sound (' + e.message + ')'); return false; });
    const ok = await Promise.race([ready, sleep(AUDIO_START_MS).then(() => false)]);
    if (!ok || context.state !== 'running') {
      context.close().catch(() => {});
      return null;
    }
    return new Sound(context);
  }

  constructor(context) {
    this.context = context;
    this.master = context.createGain();
    this.master.connect(context.destination);
    this.volume = Number($('volume').value) / 100;
    this.muted = $('mute').getAttribute('aria-pressed') === 'true';
    this.level();
  }

  // The slider's square: nearer to how loud it sounds.
  level() {
    const g = this.muted ? 0 : this.volume * this.volume;
    this.master.gain.setTargetAtTime(g, this.context.currentTime, 0.015);
  }

  latency() { return this.context.outputLatency || this.context.baseLatency || 0; }
}

// One stream of the card's sound through a worklet of its own, and the virtual time it is playing.
class Stream {
  constructor(sound) {
    this.sound = sound;
    const context = sound.context;
    this.node = new AudioWorkletNode(context, 'vorn-output', { outputChannelCount: [2] });
    this.fade = context.createGain();
    this.node.connect(this.fade).connect(sound.master);
    this.heard = new HeardClock();
    this.stopping = null;  // the pause's stop, due once the fade is over
    this.report = { time: null, starved: true, drained: true, played: 0, nonzero: 0, peak: 0, dropped: 0 };
    this.node.port.onmessage = (e) => {
      this.report = e.data;
      if (e.data.time !== null && !e.data.starved && !e.data.paused) this.heard.report(e.data.time, performance.now());
    };
  }

  send(samples, rate, start) {
    const floats = new Float32Array(samples.length);
    for (let i = 0; i < samples.length; ++i) floats[i] = samples[i] / 32768;
    this.node.port.postMessage({ samples: floats, rate, start }, [floats.buffer]);
  }

  // A seek: the worklet fades out what it holds and plays what comes next; the heard time starts
  // again from its reports of that.
  cut() {
    this.node.port.postMessage({ cut: true });
    this.heard.reset();
  }

  // Virtual seconds heard at timer time `ms`, or null before the sound has started.
  at(ms) {
    const t = this.heard.at(ms);
    return t === null ? null : Math.max(0, t - this.sound.latency());
  }

  // A pause fades the sound out and then stops the stream where it is. A resume before the fade is
  // over calls the stop off: coming after the resume, it would hold the stream, and the run with it.
  pause(on) {
    const now = this.sound.context.currentTime;
    this.fade.gain.setTargetAtTime(on ? 0 : 1, now, 0.01);
    clearTimeout(this.stopping);
    if (on) this.stopping = setTimeout(() => this.node.port.postMessage({ paused: true }), 50);
    else {
      this.heard.reset();
      this.node.port.postMessage({ paused: false });
    }
  }

  close() {
    clearTimeout(this.stopping);
    this.node.port.onmessage = null;
    this.node.disconnect();
    this.fade.disconnect();
  }
}

// What a run goes by: the heard time of its stream, or without one the wall clock; held while paused.
class RunClock {
  constructor(stream, speed = 1) {
    this.stream = stream;
    this.wall = stream ? null : new WallClock(speed);
    this.lock = new DisplayLock();
    this.paused = false;
    this.last = 0;          // the latest time given out, which a pause holds
    this.standing = false;  // the stream has not been heard since it was cut or resumed
    this.presenting = null;  // the time of the refresh being drawn, while it is
  }

  raw(ms) {
    if (this.paused) return this.last;
    const t = this.stream ? this.stream.at(ms) : this.wall.at(ms);
    this.standing = t === null;
    if (t !== null) this.last = t;
    return this.last;
  }

  // For the machine: the time of the picture being drawn, or else of the moment.
  now() { return this.presenting !== null ? this.presenting : this.raw(performance.now()); }

  // The time to show at the refresh with timestamp `ms` (drawn now, on screen at the next one).
  present(ms) {
    if (this.paused) return this.last;
    const raw = this.raw(ms);
    if (this.standing) {
      // No sound heard yet since a seek or a resume: the moment stands, and so must the lock, which
      // would otherwise step on a period a refresh and show frames past it before the sound starts.
      this.lock.reset();
      return this.last;
    }
    const t = this.lock.at(ms, raw + this.lock.period);
    return t === null ? this.last : t;
  }

  pause(on) {
    if (on === this.paused) return;
    const ms = performance.now();
    if (on) this.raw(ms);
    this.paused = on;
    if (this.wall) on ? this.wall.hold(ms) : this.wall.release(ms);
    if (this.stream) this.stream.pause(on);
    this.lock.reset();
  }

  // A seek: the session runs again from power-on to `at` and shows the show from there.
  seek(at) {
    const ms = performance.now();
    if (this.wall) {
      this.wall.origin = ms - (at / this.wall.speed) * 1000;
      if (this.wall.heldAt !== null) this.wall.heldAt = at;
    }
    if (this.stream) this.stream.cut();
    this.last = at;
    this.lock.reset();
  }

  useStream(stream) {
    this.stream = stream;
    this.wall = null;
    this.lock.reset();
  }
}

// --- the live run ----------------------------------------------------------------------------------

// The chunks, or their parts, that start before `until` virtual seconds.
function heardPart(chunks, until) {
  const part = [];
  for (const c of chunks) {
    const n = Math.min(c.samples.length / 2, Math.max(0, Math.floor((until - c.start) * c.rate + 1e-9)));
    if (n > 0) part.push({ samples: c.samples.subarray(0, 2 * n), rate: c.rate, start: c.start });
  }
  return part;
}

const PORTS = { 2: '0x220', 3: '0x230', 4: '0x240', 5: '0x250' };

// A mode's part of the show, for the status line.
function sceneOf(width, height, answered) {
  if (width === 720 && height === 400) return answered ? 'Back at the DOS prompt' : 'The prompt: which port is the card at?';
  if (width === 640 && height === 480) return 'The title picture';
  if (width === 360 && height === 480) return 'The logo';
  if (width === 320 && height === 200) return 'Plasmas, cubes and credits';
  if (width === 320 && height === 240) return 'The texture cube';
  return `${width}x${height}`;
}

let live = null;       // the LiveRun on the page
let nextModule = null;  // the module for the next run, loaded ahead
let sound = null;      // the page's Sound, once it has one
let soundRefused = false;

function newModule() {
  const host = {
    run: null,
    audioClock() { return this.run ? this.run.clock.now() : 0; },
    audioDrained() { return !this.run || !this.run.stream || this.run.stream.report.drained; },
    audio(samples, rate, start) { if (this.run) this.run.audio(samples, rate, start); },
    // The session's seeks and pauses (its timeline, a frame step).
    audioCut(at) { if (this.run) this.run.cut(at); },
    audioPaused(on) { if (this.run) this.run.pause(on); },
    progress() {},
  };
  return createVornModule({ vornHost: host, printErr: (text) => console.error(text) }).then((module) => {
    useKeyTable(module);  // the PC's keys, from the native host's table
    return { module, host };
  });
}

class LiveRun {
  constructor({ module, host }, stream, port, speed) {
    this.module = module;
    this.stream = stream;
    this.clock = new RunClock(stream, speed);
    this.chunks = [];  // every sample the card made since the last seek: {samples, rate, start}
    this.heardBefore = [];  // what was heard before the seeks, in the order it was heard
    this.answered = port || 0;  // the digit the prompt took
    this.ended = false;
    this.exitCode = null;
    this.shownSeconds = 0;
    this.madeSeconds = 0;  // how far the machine's sound has come
    this.autoPaused = false;
    this.refreshes = 0;
    this.presents = [];  // for the benchmark: [refresh timestamp, start ns of the picture on display]
    host.run = this;
    this.port = port;
    this.timelineText = null;  // the timeline the scene pictures were made for
    this.timelineLength = 0;
    clearScenes();
  }

  async run() {
    const finished = this.module.ccall('vorn_live', 'number', ['number'], [this.port], { async: true });
    requestAnimationFrame((ts) => this.draw(ts));
    this.exitCode = await finished;
    window.vornPage.exitCode = this.exitCode;
  }

  audio(samples, rate, start) {
    const copy = samples.slice();
    this.chunks.push({ samples: copy, rate, start });
    this.madeSeconds = Math.max(this.madeSeconds, start + copy.length / 2 / rate);
    if (this.stream) this.stream.send(copy, rate, start);
  }

  seconds() { return this.shownSeconds; }

  // The scene pictures under the screen, made again whenever the keys have changed the timeline
  // (Esc cuts a scene short) and the session has been through it again.
  updateTimeline() {
    const text = this.module.UTF8ToString(this.module._vorn_timeline());
    if (text !== this.timelineText) {
      const t = JSON.parse(text);
      if (t.complete && t.scenes.length > 0) {
        this.timelineText = text;
        this.timelineLength = t.length;
        showScenes(t.scenes, window.vornPage.scenePictures(SCENE_PICTURE_WIDTH));
      }
    }
    markScene(this.shownSeconds, this.timelineLength);
  }

  // A seek: what had been heard up to it stays in the recording, what was made ahead of the ear is
  // dropped, and the sound from the new moment follows it.
  cut(at) {
    this.heardBefore.push(...heardPart(this.chunks, this.clock.now()));
    this.chunks = [];
    this.madeSeconds = at;
    this.clock.seek(at);
  }

  draw(ts) {
    if (live !== this) return;
    // Without sound, the clock waits for a machine that has fallen behind: never far past what it
    // has made (its sound runs on through gaps between frames, such as a mode change).
    if (this.clock.wall && !this.clock.paused) this.clock.wall.limit(ts, Math.max(this.shownSeconds, this.madeSeconds) + 0.25);
    this.clock.presenting = this.clock.present(ts);
    const fresh = this.module._vorn_present();
    this.clock.presenting = null;
    ++this.refreshes;
    if (fresh) {
      if (!song) showModule(this.module, 0);
      this.shownSeconds = this.module._vorn_picture_start_ns(0) / 1e9;
      window.vornPage.frames += 1;
    }
    if (this.presents.length < 100_000) this.presents.push([ts, this.module._vorn_picture_start_ns(0)]);
    if (this.refreshes % 8 === 0 || fresh) {
      this.status();
      markScene(this.shownSeconds, this.timelineLength);
    }
    if (this.refreshes % 30 === 0) this.updateTimeline();
    if (this.exitCode !== null && this.module._vorn_finished()) return this.end();
    requestAnimationFrame((t) => this.draw(t));
  }

  sendKeys(codes) {
    if (this.ended) return;
    for (const c of codes) {
      // The first digit 2..5 while the prompt is up is the port the demo takes.
      const width = Number(screen.dataset.frameWidth);
      if (!this.answered && width === 720 && c >= 0x03 && c <= 0x06) this.answered = c - 1;
      this.module._vorn_key(c);
    }
  }

  picture() {
    return { width: this.module._vorn_picture_width(0), height: this.module._vorn_picture_height(0) };
  }

  status() {
    if (song) return;  // the module player has the status line
    const { width, height } = this.picture();
    const scene = typeof this.module._vorn_scene_name === 'function'
      ? this.module.UTF8ToString(this.module._vorn_scene_name())
      : sceneOf(width, height, this.answered);
    let text = `${scene} · ${clockText(this.shownSeconds)}`;
    if (this.clock.paused) text += ' · paused (Alt+P resumes)';
    if (this.answered && this.answered !== 2)
      text += ` · silent: the card is at 0x220, the demo was told ${PORTS[this.answered]}, as on a PC whose card sat elsewhere`;
    else if (!this.stream) text += ' · without sound';
    say(text);
  }

  pause(on, auto = false) {
    if (this.ended || on === this.clock.paused) return;
    this.autoPaused = on && auto;
    this.clock.pause(on);
    this.module._vorn_pause(on ? 1 : 0);  // the session too: a frame step moves a paused show
    this.status();
    updateControls();
  }

  // The sound switched on in the middle of a silent run: from the moment on display.
  listen(stream) {
    const now = this.clock.now();
    for (const c of this.chunks) {
      const frames = c.samples.length / 2;
      if (c.start + frames / c.rate <= now) continue;
      const skip = Math.max(0, Math.floor((now - c.start) * c.rate));
      stream.send(c.samples.subarray(2 * skip), c.rate, c.start + skip / c.rate);
    }
    this.stream = stream;
    this.clock.useStream(stream);
  }

  end() {
    this.ended = true;
    markScene(this.shownSeconds, this.timelineLength);
    const code = this.exitCode;
    say(code === 0 ? `The demo has ended (${clockText(this.shownSeconds)}). Restart (Alt+R) to watch it again.`
        : code === 130 ? 'Ended with Ctrl-Break at the prompt. Restart (Alt+R) to try again.'
        : `The run stopped (exit code ${code}). Restart (Alt+R) to try again.`);
    updateControls();
    window.vornPage.ended += 1;
  }

  // Everything heard so far, as a WAV file: after a seek, what was heard, in the order it was.
  wav() {
    const chunks = [...this.heardBefore, ...heardPart(this.chunks, this.ended ? Infinity : this.clock.now())];
    return wavFile(chunks, mainRate(chunks), Infinity);
  }

  keyLog() { return this.module.UTF8ToString(this.module._vorn_key_log()); }

  close() {
    if (this.stream) this.stream.close();
  }
}

function portParameter() {
  if (!params.has('port')) return 0;
  const digit = params.get('port');
  if (/^[2-5]$/.test(digit)) return Number(digit);
  say(`?port=${digit} is not an answer the prompt takes: the digits 2 to 5 name the ports 0x220 to 0x250. `
      + 'Start, and answer the prompt yourself.');
  return -1;
}
const portAsked = portParameter();
const speed = Math.max(0, Number(params.get('speed')) || 0);

async function start() {
  if (live && !live.ended) return;
  for (const id of ['start', 'overlay']) $(id).disabled = true;
  $('overlay').hidden = true;
  screen.focus();
  if (!sound && !speed && !soundRefused) {
    say('Starting the sound…');
    sound = await Sound.open();
    if (!sound) soundRefused = true;
  }
  const module = await (nextModule || newModule());
  nextModule = null;
  if (live) live.close();
  const stream = sound && !speed ? new Stream(sound) : null;
  live = new LiveRun(module, stream, Math.max(0, portAsked), speed || 1);
  window.vornPage.sound = stream;
  window.vornPage.runs += 1;
  $('sound').hidden = !!stream || !!speed;
  updateControls();
  live.status();
  if (!stream && !speed)
    say('The browser did not let the sound start: running silent. Click "Enable sound" (or the picture) for the music.');
  const run = live.run();
  // A link to a moment: index.html#t=31.5 opens the show there.
  const at = /(?:^#|&)t=([0-9]+(?:\.[0-9]*)?)/.exec(location.hash);
  if (at) live.module._vorn_seek(Number(at[1]));
  nextModule = newModule();  // for a restart, ready when it is asked for
  await run;
}

async function enableSound() {
  if (!live || live.stream || speed) return;
  soundRefused = false;
  sound = sound || await Sound.open();
  if (!sound) {
    say('The browser still does not let the sound start.');
    return;
  }
  const stream = new Stream(sound);
  live.listen(stream);
  window.vornPage.sound = stream;
  $('sound').hidden = true;
  updateControls();
  live.status();
}

function togglePause() {
  if (song) return song.pause(!song.clock.paused);
  if (live) live.pause(!live.clock.paused);
}

function toggleMute() {
  const on = $('mute').getAttribute('aria-pressed') !== 'true';
  $('mute').setAttribute('aria-pressed', String(on));
  $('mute').textContent = on ? 'Unmute' : 'Mute';
  if (sound) {
    sound.muted = on;
    sound.level();
  }
}

// The inspector's view in place of the picture, and back.
function toggleInspector() {
  if (!live || live.ended || song) return;
  live.module._vorn_inspector(live.module._vorn_inspecting() ? 0 : 1);
  updateControls();
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else stage.requestFullscreen().catch(() => {});
}

// What can be pressed now.
// --- the timeline under the screen -------------------------------------------------------------------

const SCENE_PICTURE_WIDTH = 80;  // made at 80x60, drawn at 56x42: filtered down, as the screen is

function clearScenes() {
  $('scenes').replaceChildren();
  $('timeline-note').hidden = false;
  $('progress-fill').style.width = '0';
}

// A button for each scene: its picture and the time it starts; a click goes there.
function showScenes(scenes, pictures) {
  const items = scenes.map((at, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.seconds = String(at);
    button.setAttribute('aria-label', `Scene ${i + 1}, at ${clockText(at)}`);
    button.title = `Scene ${i + 1}: go to ${clockText(at)}`;
    const canvas = document.createElement('canvas');
    if (pictures[i]) {
      canvas.width = pictures[i].width;
      canvas.height = pictures[i].height;
      canvas.getContext('2d').putImageData(pictures[i], 0, 0);
    }
    const label = document.createElement('span');
    label.textContent = clockText(at);
    button.append(canvas, label);
    button.addEventListener('click', () => {
      if (!live || live.ended || song) return;
      live.module._vorn_seek(at);
      live.updateTimeline();
      live.status();
    });
    const item = document.createElement('li');
    item.append(button);
    return item;
  });
  $('scenes').replaceChildren(...items);
  $('timeline-note').hidden = true;
  updateControls();
}

// Where the show is: the bar, and the scene it is in. `seconds` is when the frame on show started: a
// scene that starts while it is on show (within a frame, 1/50 s at the slowest mode) is the one.
function markScene(seconds, length) {
  const buttons = [...$('scenes').querySelectorAll('button')];
  let current = -1;
  buttons.forEach((b, i) => { if (Number(b.dataset.seconds) < seconds + 0.02) current = i; });
  buttons.forEach((b, i) => b.setAttribute('aria-current', String(i === current)));
  $('progress-fill').style.width = length > 0 ? `${Math.min(100, (100 * seconds) / length).toFixed(2)}%` : '0';
}

function updateControls() {
  const running = live && !live.ended;
  $('start').textContent = live ? 'Restart' : 'Start';
  $('start').disabled = !!running || (!live && !window.vornPage.ready);
  $('pause').disabled = !(running || song);
  const paused = song ? song.clock.paused : running && live.clock.paused;
  $('pause').setAttribute('aria-pressed', String(!!paused));
  $('pause').textContent = paused ? 'Resume' : 'Pause';
  $('mute').disabled = $('volume').disabled = !sound;
  for (const b of document.querySelectorAll('#keys button')) b.disabled = !running || !!song;
  $('wav').disabled = $('keylog').disabled = !live;
  $('inspector').disabled = !running || !!song;
  $('inspector').setAttribute('aria-pressed', String(!!(running && live.module._vorn_inspecting())));
  $('stop-song').disabled = !song;
  for (const b of document.querySelectorAll('#scenes button')) b.disabled = !running || !!song;
  hint();
}

function hint() {
  const running = live && !live.ended && !song;
  $('hint').textContent = !running ? ''
    : document.activeElement === screen ? 'Keys go to the PC · Tab leaves the picture · Alt+P pauses'
    : 'Click the picture (or Tab to it) to type to the PC';
}

// --- keys ----------------------------------------------------------------------------------------

// The timeline, with the window's keys: Alt+Left/Right five seconds, Alt+PageUp/PageDown the scenes,
// Alt+Home the start, Alt+Comma/Period a frame (paused).
const TIMELINE_KEYS = {
  ArrowLeft: (m) => m._vorn_seek_by(-5), ArrowRight: (m) => m._vorn_seek_by(5),
  PageUp: (m) => m._vorn_scene(-1), PageDown: (m) => m._vorn_scene(1), Home: (m) => m._vorn_restart(),
  Comma: (m) => m._vorn_step(-1), Period: (m) => m._vorn_step(1),
};

// The page's own keys, wherever the focus is; the PC never sees them (nor their release).
const swallowed = new Set();
function pageKeys(event) {
  if (event.type === 'keyup') {
    if (swallowed.delete(event.code)) event.stopImmediatePropagation();
    return;
  }
  const alt = event.altKey && !event.ctrlKey && !event.metaKey;
  let action = null;
  if (alt && (event.code === 'Enter' || event.code === 'NumpadEnter')) action = toggleFullscreen;
  else if ((alt && event.code === 'KeyP') || (event.code === 'Pause' && !event.ctrlKey)) action = togglePause;
  else if (alt && event.code === 'KeyM') action = toggleMute;
  else if (alt && event.code === 'KeyS') action = screenshot;
  else if (alt && event.code === 'KeyI') action = toggleInspector;
  else if (alt && event.code === 'KeyR') action = () => { if (!live || live.ended) start(); };
  else if (alt && event.code in TIMELINE_KEYS) action = () => { if (live && !live.ended) TIMELINE_KEYS[event.code](live.module); };
  if (!action) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  swallowed.add(event.code);
  if (!event.repeat) action();
}

// The PC's keys: only while its screen has the focus, and never Tab, which leaves it.
const held = new Set();
function pcKeys(event) {
  if (!live || live.ended || song || event.code === 'Tab') return;
  const codes = scanCodes(event);
  if (codes.length === 0) return;
  if (event.type === 'keydown') held.add(event.code);
  else held.delete(event.code);
  live.sendKeys(codes);
  // The browser's own shortcuts stay the browser's.
  if (!event.ctrlKey && !event.metaKey) event.preventDefault();
}

// Keys held when the focus leaves are let go, as the PC would see a keyboard unplugged.
function releaseHeld() {
  for (const code of held) if (live) live.sendKeys(scanCodes({ type: 'keyup', code }));
  held.clear();
}

// A key button: pressed as long as the pointer holds it (Esc must be held a moment for the demo to
// see it), or for a third of a second from the keyboard.
function keyButton(button, make) {
  let down = false;
  const press = () => { if (live && !down) { down = true; live.sendKeys([make]); } };
  const release = () => { if (live && down) { down = false; live.sendKeys([make | 0x80]); } };
  button.addEventListener('pointerdown', (e) => { e.preventDefault(); press(); });
  button.addEventListener('pointerup', () => { release(); screen.focus(); });
  button.addEventListener('pointerleave', release);
  button.addEventListener('click', (e) => {
    if (e.detail !== 0) return;  // the pointer did it already
    press();
    setTimeout(release, 300);
  });
}

// --- the module player -----------------------------------------------------------------------------

let song = null;

// A module through the tracker player and card model, as `vorn modplay` plays it, on a machine in a
// worker, which plays it once through faster than real time; the page plays what it made at the
// pace of the sound.
class SongPlayer {
  constructor(file, stream) {
    this.name = file.name;
    this.stream = stream;
    this.clock = new RunClock(stream);
    this.chunks = [];
    this.sent = 0;  // chunks handed to the stream
    this.rows = [];
    this.info = null;
    this.done = false;
    this.length = null;
    this.worker = new Worker('worker.js');
    this.worker.onmessage = (e) => this.message(e.data);
    file.arrayBuffer().then((bytes) => this.worker.postMessage({ job: 'modplay', bytes }, [bytes]));
    this.feeder = setInterval(() => this.feed(), 50);
    requestAnimationFrame(() => this.draw());
  }

  message(m) {
    if (m.type === 'song') this.info = m;
    else if (m.type === 'audio') {
      if (m.samples.length && m.rate) this.chunks.push({ samples: m.samples, rate: m.rate, start: m.start });
      this.rows.push(...m.rows);
      this.feed();
    } else if (m.type === 'modplay-done') {
      this.done = true;
      this.worker.terminate();
      if (m.message) {
        say(`${this.name}: ${m.message}`);
        this.stop(false);
        return;
      }
      const last = this.chunks[this.chunks.length - 1];
      this.length = last ? last.start + last.samples.length / 2 / last.rate : 0;
    }
  }

  // The sound two seconds ahead of what is heard: a hidden tab runs the feeder once a second.
  feed() {
    if (!this.stream) return;
    const now = this.clock.now();
    while (this.sent < this.chunks.length && this.chunks[this.sent].start < now + 2) {
      const c = this.chunks[this.sent++];
      this.stream.send(c.samples, c.rate, c.start);
    }
  }

  // The row being heard.
  row(at) {
    let lo = 0, hi = this.rows.length - 1, found = null;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.rows[mid].at <= at) { found = this.rows[mid]; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  }

  draw() {
    if (song !== this) return;
    const now = this.clock.present(performance.now());
    const row = this.row(now);
    const title = this.info ? (this.info.title || '(untitled)') : this.name;
    const length = this.length !== null ? clockText(this.length) : '…';
    const lines = [title, this.name];
    if (this.info) lines.push(`${this.info.channels} channels, ${this.info.length} positions`);
    if (row) lines.push(`position ${row.order}/${row.length}  pattern ${row.pattern}  row ${String(row.row).padStart(2)}`);
    lines.push(`${clockText(now)} / ${length}` + (this.clock.paused ? '  (paused)' : ''));
    if (!this.stream) lines.push('(silent: the browser did not let the sound start)');
    if (this.drawn !== lines.join('\n')) {
      this.drawn = lines.join('\n');
      showText(lines);
      say(`Module: ${title} · ` + (row ? `position ${row.order}/${row.length}, row ${row.row} · ` : '') + clockText(now));
    }
    window.vornPage.song = { title, row, time: now, length: this.length, audio: this.stream ? this.stream.report : null };
    if (this.length !== null && now >= this.length + 0.2) return this.stop(true);
    requestAnimationFrame(() => this.draw());
  }

  pause(on) {
    this.clock.pause(on);
    updateControls();
  }

  stop(finished) {
    if (song !== this) return;
    clearInterval(this.feeder);
    if (!this.done) this.worker.terminate();
    if (this.stream) this.stream.close();
    song = null;
    if (finished) say(`Module: ${this.info ? this.info.title : this.name} has played to its end.`);
    if (live) {
      showModule(live.module, 0);
      if (live.autoPaused) live.pause(false);
    }
    updateControls();
  }
}

async function playModule(file) {
  if (!file) return;
  if (song) song.stop(false);
  if (live && !live.ended) live.pause(true, true);
  if (!sound && !soundRefused) sound = await Sound.open();
  song = new SongPlayer(file, sound ? new Stream(sound) : null);
  updateControls();
}

// --- the headless run ------------------------------------------------------------------------------

async function runFast() {
  document.body.classList.add('fast');
  const keys = params.get('keys') ?? '2@1';
  const onPage = params.get('machine') === 'page';
  say(`Running headless with keys ${keys} ${onPage ? 'on the page' : 'in a worker'} …`);
  let report, wallSeconds;
  if (onPage) {
    // The page's machine, built with Asyncify, giving the page its turn every 25 ms.
    let module = null;
    const host = {
      audioClock: () => -1, audioDrained: () => true, audio: () => {},
      progress: (seconds, frames) => { showModule(module, 1); say(`Running headless: ${seconds.toFixed(1)} s virtual, ${frames} frames`); },
    };
    module = await createVornModule({ vornHost: host, printErr: (text) => console.error(text) });
    const started = performance.now();
    const pointer = await module.ccall('vorn_fast', 'number', ['string'], [keys], { async: true });
    wallSeconds = (performance.now() - started) / 1000;
    report = module.UTF8ToString(pointer);
  } else {
    ({ report, wallSeconds } = await new Promise((resolve) => {
      const worker = new Worker('worker.js');
      worker.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'progress') {
          showPixels(m.rgba, m.width, m.height);
          say(`Running headless: ${m.seconds.toFixed(1)} s virtual, ${m.frames} frames`);
        } else if (m.type === 'fast-done') {
          worker.terminate();
          resolve(m);
        }
      };
      worker.postMessage({ job: 'fast', keys });
    }));
  }
  const end = /^exit \d+ end_ns (\d+)/.exec(report);
  const virtualSeconds = end ? Number(end[1]) / 1e9 : 0;
  const result = { report, keys, wallSeconds, virtualSeconds, speed: virtualSeconds / wallSeconds, machine: onPage ? 'page' : 'worker' };
  $('report').textContent = report;
  say(end ? `Done: ${virtualSeconds.toFixed(2)} s virtual in ${wallSeconds.toFixed(2)} s, `
               + `${result.speed.toFixed(1)} virtual seconds per second.`
           : 'The run failed: ' + report);
  if (!end) console.error('vorn: ' + report.trim());
  window.vornPage.result = result;
}

// A still of the title for the page before Start, made by the worker's machine.
function poster() {
  const worker = new Worker('worker.js');
  worker.onmessage = (e) => {
    if (e.data.type === 'progress' && !live && !song) {
      showPixels(e.data.rgba, e.data.width, e.data.height);
      window.vornPage.loadTimes.poster = performance.now();
    }
    if (e.data.type === 'progress' || e.data.type === 'still-done') worker.terminate();
  };
  worker.postMessage({ job: 'still', keys: '2@1', seconds: 3.2 });
}

// --- the page --------------------------------------------------------------------------------------

window.vornPage = {
  ready: false,
  loadTimes: {},  // milliseconds from the start of navigation: ready to start, the still shown
  frames: 0,
  runs: 0,
  ended: 0,
  exitCode: null,
  result: null,
  sound: null,
  song: null,
  // The live run's picture on display: its start in virtual nanoseconds, and the key codes given so
  // far with their virtual times ("CODE@MICROSECONDS ...").
  pictureStartNs: () => (live ? live.module._vorn_picture_start_ns(0) : -1),
  keyLog: () => (live ? live.keyLog() : ''),
  keyScript: () => (live ? keyScript(live.keyLog()).text : ''),
  wav: () => (live ? live.wav() : null),  // the WAV the Recording button downloads
  audioStats: () => (live && live.stream ? { ...live.stream.report, state: live.stream.sound.context.state } : null),
  paused: () => !!(live && live.clock.paused),
  // Virtual seconds being heard (or without sound, seen) now.
  heard: () => (live ? live.clock.now() : null),
  // For the benchmark: [refresh timestamp ms, start ns of the picture on display] at every refresh.
  presents: () => (live ? live.presents : []),
  // The timeline, for the page's controls: each call returns the virtual seconds it went to.
  // timeline() is {length, complete, scenes: [seconds...]}; keyFile() the key log as the lines
  // `vorn render --keys FILE` plays back (KEY@SECONDS[:HOLD]), from the native key table.
  seek: (seconds) => (live ? live.module._vorn_seek(seconds) : 0),
  seekBy: (seconds) => (live ? live.module._vorn_seek_by(seconds) : 0),
  restartShow: () => (live ? live.module._vorn_restart() : 0),
  scene: (direction) => (live ? live.module._vorn_scene(direction) : 0),
  step: (direction) => { if (live) live.module._vorn_step(direction); },
  pause: (on) => { if (live) live.pause(on); },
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
};

if (params.get('run') === 'fast') {
  runFast();
} else {
  $('start').addEventListener('click', start);
  $('overlay').addEventListener('click', start);
  $('sound').addEventListener('click', enableSound);
  $('pause').addEventListener('click', togglePause);
  $('mute').addEventListener('click', toggleMute);
  $('volume').addEventListener('input', () => {
    if (!sound) return;
    sound.volume = Number($('volume').value) / 100;
    sound.level();
  });
  $('shot').addEventListener('click', screenshot);
  $('inspector').addEventListener('click', toggleInspector);
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('pixels').setAttribute('aria-pressed', String(wholePixels));
  $('pixels').addEventListener('click', () => {
    wholePixels = !wholePixels;
    localStorage.setItem('vorn.pixels', wholePixels ? 'whole' : 'fit');
    $('pixels').setAttribute('aria-pressed', String(wholePixels));
    redraw();
  });
  for (const b of document.querySelectorAll('#keys button[data-digit]')) {
    const [make] = digitPress(Number(b.dataset.digit));
    keyButton(b, make);
  }
  keyButton($('esc'), 0x01);
  $('wav').addEventListener('click', () => { if (live) download(live.wav(), 'vorn.wav'); });
  $('keylog').addEventListener('click', () => {
    if (!live) return;
    const { text, skipped } = keyScript(live.keyLog());
    download(new Blob([text], { type: 'text/plain' }), 'vorn-keys.txt');
    if (skipped) say(`The key log leaves out ${skipped} key${skipped > 1 ? 's' : ''} that a key script cannot name.`);
  });
  $('module').addEventListener('change', () => playModule($('module').files[0]));
  $('stop-song').addEventListener('click', () => song && song.stop(false));
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) document.body.classList.remove('dragging'); });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    playModule(e.dataTransfer.files[0]);
  });
  document.addEventListener('keydown', pageKeys, true);
  document.addEventListener('keyup', pageKeys, true);
  screen.addEventListener('keydown', pcKeys);
  screen.addEventListener('keyup', pcKeys);
  screen.addEventListener('focus', () => { stage.classList.add('typing'); hint(); });
  screen.addEventListener('blur', () => { stage.classList.remove('typing'); releaseHeld(); hint(); });
  // A click on the picture of a run the browser kept silent is the gesture the sound waits for.
  screen.addEventListener('pointerdown', () => { if (live && !live.stream && !speed && !live.ended) enableSound(); });
  // A hidden tab pauses, and carries on when it is shown again.
  document.addEventListener('visibilitychange', () => {
    if (!live || live.ended) return;
    if (document.hidden) { if (!live.clock.paused) live.pause(true, true); }
    else if (live.autoPaused && !song) live.pause(false);
  });
  window.addEventListener('resize', redraw);
  document.addEventListener('fullscreenchange', () => setTimeout(redraw, 50));
  poster();
  nextModule = newModule();
  nextModule.then(() => {
    window.vornPage.ready = true;
    window.vornPage.loadTimes.ready = performance.now();
    $('overlay').disabled = false;
    $('overlay-text').textContent = '▶ Click to start';
    if (portAsked >= 0) say('Ready. Start: the PC boots to a prompt that asks for the sound card\'s port.');
    updateControls();
  }, (e) => say('The PC could not be loaded: ' + e.message));
  if ('serviceWorker' in navigator && location.protocol.startsWith('http'))
    navigator.serviceWorker.register('sw.js').catch(() => {});
}
