// What the page heard, as a file: the session's sound, which has been through the output stage
// every native output applies (host/audio: the line output's high-pass and the make-up gain, in the
// wasm), so that the page's WAV and `vorn render --wav` give the same samples.

// A WAV file (PCM, 16-bit, stereo) of `chunks` ({samples: Int16Array interleaved, rate, start}) at
// `rate`, up to `until` virtual seconds, one after another as the card made them. Chunks at another
// rate (the card before the demo set it up, when it plays nothing) become silence as long.
export function wavFile(chunks, rate, until = Infinity) {
  let frames = 0;
  const parts = [];
  for (const c of chunks) {
    const length = c.rate === rate ? c.samples.length / 2 : Math.round(((c.samples.length / 2) * rate) / c.rate);
    const room = Math.max(0, Math.floor((until - c.start) * rate + 1e-9));
    const n = Math.min(length, room);
    if (n <= 0) continue;
    parts.push(c.rate === rate ? c.samples.subarray(0, 2 * n) : new Int16Array(2 * n));
    frames += n;
  }
  const bytes = new ArrayBuffer(44 + 4 * frames);
  const view = new DataView(bytes);
  const text = (at, s) => { for (let i = 0; i < s.length; ++i) view.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF');
  view.setUint32(4, 36 + 4 * frames, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);         // PCM
  view.setUint16(22, 2, true);         // stereo
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 4, true);  // bytes a second
  view.setUint16(32, 4, true);         // bytes a frame
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, 4 * frames, true);
  let at = 44;
  for (const p of parts)
    for (let i = 0; i < p.length; ++i, at += 2) view.setInt16(at, p[i], true);
  return new Blob([bytes], { type: 'audio/wav' });
}

// The rate most of the sound came at.
export function mainRate(chunks) {
  const frames = new Map();
  for (const c of chunks) frames.set(c.rate, (frames.get(c.rate) || 0) + c.samples.length / 2);
  let best = 0, most = -1;
  for (const [rate, n] of frames) if (n > most) [best, most] = [rate, n];
  return best;
}
