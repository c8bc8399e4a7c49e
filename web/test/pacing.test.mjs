// The page's pacing (pacing.js) on made-up clocks: a display refreshing at 60 Hz whose timestamps
// wander, a worklet reporting its position every four blocks of 128 frames, each report reaching the
// page late by a different amount, and the sound's clock a little off the timer's. What each
// refresh shows is the newest frame whose start has come.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DisplayLock, HeardClock, WallClock } from '../pacing.js';

// A small deterministic generator, so that a failure can be run again.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6D2B79F5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Runs `seconds` of display refreshes; returns the index of the content frame each one showed.
function simulate({ displayHz = 60, jitterMs = 1, contentHz, phase = 0, drift = 20e-6, seconds = 30,
                    sampleRate = 48000, delayMs = 3, stallEvery = 50, seed = 1 }) {
  const rnd = random(seed);
  const heard = new HeardClock();
  const lock = new DisplayLock();
  const reportMs = (4 * 128 / sampleRate) * 1000;
  // The sound's position at timer time t: it started at t = 0 and runs `drift` fast.
  const playing = (ms) => (ms / 1000) * (1 + drift);
  let nextReport = reportMs, reports = 0;
  const shown = [];
  for (let k = 1; k < seconds * displayHz; ++k) {
    const vsync = (k * 1000) / displayHz;
    const timestamp = vsync + (rnd() - 0.5) * 2 * jitterMs;
    // The reports that reached the page before this refresh's callback ran.
    while (nextReport <= timestamp) {
      let late = rnd() * delayMs;
      if (++reports % stallEvery === 0) late += 8;  // now and then the main thread was busy
      heard.report(playing(nextReport), nextReport + late);
      nextReport += reportMs;
    }
    const target = heard.at(timestamp);
    const t = lock.at(timestamp, target);
    if (t === null) continue;
    shown.push(Math.floor((t - phase) * contentHz));
  }
  return shown.slice(displayHz);  // the first second settles the clocks
}

// Of the content frames from the first shown to the last, how many were shown exactly once.
function shares(shown) {
  const counts = new Map();
  for (const f of shown) counts.set(f, (counts.get(f) || 0) + 1);
  const span = shown[shown.length - 1] - shown[0] + 1;
  let once = 0;
  for (const c of counts.values()) if (c === 1) ++once;
  const steps = [];
  for (let i = 1; i < shown.length; ++i) steps.push(shown[i] - shown[i - 1]);
  return { once: once / span, distinct: counts.size / span, steps };
}

const PHASES = [0, 0.25, 0.5, 0.75, 0.999];

for (const phase of PHASES)
  for (const seed of [1, 2, 3]) {
    test(`60 Hz content on a 60 Hz display shows each frame once (phase ${phase} of a frame, seed ${seed})`, () => {
      const { once, steps } = shares(simulate({ contentHz: 60, phase: phase / 60, seed }));
      assert.ok(once >= 0.98, `only ${(once * 100).toFixed(1)}% of the frames shown exactly once`);
      assert.ok(steps.every((s) => s >= 0), 'the picture went back');
    });
  }

for (const phase of PHASES) {
  test(`70 Hz content on a 60 Hz display keeps an even cadence (phase ${phase} of a frame)`, () => {
    const contentHz = 70.086;
    const { steps } = shares(simulate({ contentHz, phase: phase / contentHz, seconds: 20, seed: 7 }));
    // Every refresh shows a new frame, and now and then skips one: never two, never none.
    const counts = { 0: 0, 1: 0, 2: 0, other: 0 };
    for (const s of steps) counts[s in counts ? s : 'other'] += 1;
    assert.ok(counts[0] <= steps.length * 0.005 && counts.other === 0, JSON.stringify(counts));
    // The skips are spread out: about one refresh in six, and no two in a row.
    const skips = [];
    steps.forEach((s, i) => { if (s === 2) skips.push(i); });
    const gaps = skips.slice(1).map((at, i) => at - skips[i]);
    assert.ok(gaps.every((g) => g >= 4 && g <= 8), `skips ${gaps.filter((g) => g < 4 || g > 8).length} times out of step`);
    const expected = steps.length * (contentHz / 60 - 1);
    assert.ok(Math.abs(skips.length - expected) <= expected * 0.05, `${skips.length} skips, ${expected.toFixed(0)} expected`);
  });
}

test('the heard clock follows the quickest report and starts again when the sound jumps', () => {
  const heard = new HeardClock();
  assert.equal(heard.at(0), null);
  heard.report(1.0, 1005);  // late by 5 ms
  heard.report(1.01, 1011);  // late by 1 ms
  heard.report(1.02, 1024);  // late by 4 ms
  assert.ok(Math.abs(heard.at(2000) - 1.999) < 1e-9);
  heard.report(30, 1030);  // a seek
  assert.ok(Math.abs(heard.at(1030) - 30) < 1e-9);
});

test('the display lock jumps with a seek and counts missed refreshes', () => {
  const lock = new DisplayLock();
  assert.equal(lock.at(0, null), null);
  assert.equal(lock.at(0, 1), 1);
  assert.ok(Math.abs(lock.at(50, 1.05) - 1.05) < 1e-9, 'three refreshes later');
  assert.equal(lock.at(66.67, 5), 5, 'a seek');
});

test('the wall clock holds, releases and waits for a slow machine', () => {
  const clock = new WallClock(2);
  assert.equal(clock.at(1000), 0);
  assert.equal(clock.at(1500), 1);
  clock.hold(1500);
  assert.equal(clock.at(9000), 1);
  clock.release(9000);
  assert.equal(clock.at(9500), 2);
  clock.limit(9500, 1.5);
  assert.equal(clock.at(9500), 1.5);
  assert.equal(clock.at(10000), 2.5);
});
