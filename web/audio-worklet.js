// The card's sound on the page's audio device. The card streams 16-bit stereo at its own rate
// (30,870 Hz with the demo's 20 voices); the device runs at its own, so this resamples with a
// windowed-sinc filter, band-limited to the lower of the two Nyquist frequencies. Never by dropping
// or repeating frames.
//
// It also keeps the clock that paces the machine: every few blocks it tells the page which virtual
// time it has reached in the stream, and whether it is starved. Paused ({paused: true}), it plays
// silence and keeps its place, so that the sound goes on where it stopped.

const HALF = 16;       // taps each side of the sample point
const PHASES = 256;    // fractional positions the filter is tabulated at
const CAPACITY = 1 << 17;  // frames kept, about four seconds at the card's rate
const REPORT_BLOCKS = 4;
const FADE = 128;      // output frames a cut fades over: no click

function kernel(cutoff) {
  const taps = 2 * HALF;
  const table = new Float32Array((PHASES + 1) * taps);
  for (let p = 0; p <= PHASES; ++p) {
    let sum = 0;
    for (let j = 0; j < taps; ++j) {
      const d = j - HALF + 1 - p / PHASES;  // distance from the sample point, in input frames
      const x = Math.PI * cutoff * d;
      const sinc = d === 0 ? 1 : Math.sin(x) / x;
      const w = 0.42 + 0.5 * Math.cos(Math.PI * d / HALF) + 0.08 * Math.cos(2 * Math.PI * d / HALF);  // Blackman
      const h = Math.abs(d) >= HALF ? 0 : cutoff * sinc * w;
      table[p * taps + j] = h;
      sum += h;
    }
    for (let j = 0; j < taps; ++j) table[p * taps + j] /= sum;  // unity gain at DC for every phase
  }
  return table;
}

class VornOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(2 * CAPACITY);  // interleaved, indexed by absolute frame % CAPACITY
    this.written = HALF;  // absolute frames in the buffer; the first HALF are the silence before
    this.position = HALF;  // the read point, in input frames, with its fraction
    this.marks = [];  // {frame, start, rate}: from absolute frame `frame` on, virtual time start + n / rate
    this.kernels = new Map();
    this.blocks = 0;
    this.played = 0;  // output frames that carried the card's sound
    this.nonzero = 0;  // of their samples, those not silent
    this.peak = 0;
    this.dropped = 0;
    this.paused = false;
    this.level = FADE;      // output gain in steps of 1 / FADE
    this.fading = false;    // fading out towards resumeAt
    this.resumeAt = 0;
    this.port.onmessage = (e) => {
      if ('paused' in e.data) this.paused = e.data.paused;
      else if (e.data.cut) this.cut();
      else this.push(e.data);
    };
  }

  push({ samples, rate, start }) {
    const frames = samples.length / 2;
    if (this.written + frames - Math.floor(this.position) + HALF > CAPACITY) {
      this.dropped += frames;  // the page ran far ahead; never happens while it is paced
      return;
    }
    for (let i = 0; i < frames; ++i) {
      const at = ((this.written + i) % CAPACITY) * 2;
      this.buffer[at] = samples[2 * i];
      this.buffer[at + 1] = samples[2 * i + 1];
    }
    this.marks.push({ frame: this.written, start, rate });
    this.written += frames;
  }

  // A seek: what is queued fades out over FADE frames and is dropped; the stream that follows starts
  // after HALF frames of silence (the filter's history) and fades in.
  cut() {
    for (let i = 0; i < HALF; ++i) {
      const at = ((this.written + i) % CAPACITY) * 2;
      this.buffer[at] = this.buffer[at + 1] = 0;
    }
    this.written += HALF;
    this.resumeAt = this.written;
    this.fading = true;
  }

  kernelFor(rate) {
    const cutoff = Math.min(1, sampleRate / rate);
    let k = this.kernels.get(cutoff);
    if (!k) this.kernels.set(cutoff, (k = kernel(cutoff)));
    return k;
  }

  // The mark the read point lies in; older ones are let go.
  mark() {
    const base = Math.floor(this.position);
    while (this.marks.length > 1 && this.marks[1].frame <= base) this.marks.shift();
    return this.marks[0];
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    const taps = 2 * HALF;
    let starved = false;
    if (this.paused) {
      left.fill(0);
      right.fill(0);
      this.report(left.length, false);
      return true;
    }
    for (let i = 0; i < left.length; ++i) {
      if (this.fading && (this.level === 0 || Math.floor(this.position) + HALF >= this.resumeAt)) {
        this.fading = false;
        this.position = this.resumeAt;
      }
      this.level += this.fading ? (this.level > 0 ? -1 : 0) : (this.level < FADE ? 1 : 0);
      const base = Math.floor(this.position);
      const mark = this.marks.length ? this.mark() : null;
      if (!mark || base + HALF >= this.written) {
        left[i] = right[i] = 0;
        starved = true;
        continue;
      }
      const table = this.kernelFor(mark.rate);
      const row = Math.round((this.position - base) * PHASES) * taps;
      let l = 0, r = 0;
      for (let j = 0; j < taps; ++j) {
        const at = ((base - HALF + 1 + j) % CAPACITY) * 2;
        const h = table[row + j];
        l += this.buffer[at] * h;
        r += this.buffer[at + 1] * h;
      }
      left[i] = l * this.level / FADE;
      right[i] = r * this.level / FADE;
      this.played += 1;
      if (l !== 0) this.nonzero += 1;
      if (r !== 0) this.nonzero += 1;
      this.peak = Math.max(this.peak, Math.abs(l), Math.abs(r));
      this.position += mark.rate / sampleRate;
    }
    this.report(left.length, starved);
    return true;
  }

  report(length, starved) {
    if (++this.blocks % REPORT_BLOCKS !== 0) return;
    const mark = this.marks.length ? this.mark() : null;
    this.port.postMessage({
      time: mark && !this.fading ? mark.start + (this.position - mark.frame) / mark.rate : null,
      at: currentTime + length / sampleRate,
      starved,
      paused: this.paused,
      drained: Math.floor(this.position) + HALF >= this.written,
      played: this.played, nonzero: this.nonzero, peak: this.peak, dropped: this.dropped,
    });
  }
}

registerProcessor('vorn-output', VornOutput);
