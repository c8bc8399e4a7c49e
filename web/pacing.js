// Which moment of the show a display refresh should show, from clocks that are coarse and late.
//
// The worklet says which virtual time it is playing every few blocks of sound, and its word reaches
// the page a little late, by a different amount each time; the display refreshes at its own steady
// rate, and the page hears of each refresh with some delay as well. Picking each refresh's frame
// straight from the last report makes the picture stutter: 60 Hz content on a 60 Hz display shows
// some frames twice and skips others. So the heard time is followed twice over:
//
// - HeardClock: the offset between virtual time and the page's high-resolution timer, from the
//   reports. A report can only arrive late, never early, so the largest offset of the last second
//   is the best guess of the true one: the report that came quickest.
// - DisplayLock: the time to show moves on by whole refresh periods, one per refresh, and follows
//   the heard time only when it strays more than a little, and then gently. So 60 Hz content on a
//   60 Hz display shows each frame once, and 70 Hz content skips a frame every sixth refresh, evenly.
//
// Both are plain functions of the numbers given to them, so that they can be tried on made-up clocks.

const WINDOW_MS = 1000;   // how long a report counts towards the offset
const JUMP = 0.1;         // seconds: a report this far off means the sound itself jumped

export class HeardClock {
  constructor() {
    this.reset();
  }

  reset() {
    this.reports = [];  // {offset, at}: virtual seconds less timer seconds, at timer milliseconds
  }

  // The worklet was playing virtual second `virtual` when its report arrived at timer time `atMs`.
  report(virtual, atMs) {
    const offset = virtual - atMs / 1000;
    const best = this.offset();
    if (best !== null && Math.abs(offset - best) > JUMP) this.reports = [];
    this.reports.push({ offset, at: atMs });
    while (this.reports.length > 1 && this.reports[0].at < atMs - WINDOW_MS) this.reports.shift();
  }

  offset() {
    if (this.reports.length === 0) return null;
    let best = -Infinity;
    for (const r of this.reports) best = Math.max(best, r.offset);
    return best;
  }

  // The virtual second being played at timer time `ms`; null before the first report.
  at(ms) {
    const offset = this.offset();
    return offset === null ? null : ms / 1000 + offset;
  }
}

const DEADBAND = 0.004;   // seconds the shown time may be off the heard one before it is steered
const STEER = 0.1;        // of the difference taken up per refresh once it is
const RESYNC = 0.05;      // seconds off at which the shown time jumps instead (a seek, a stall)

export class DisplayLock {
  constructor(period = 1 / 60) {
    this.initialPeriod = period;
    this.reset();
  }

  reset() {
    this.period = this.initialPeriod;  // seconds between refreshes, as learnt
    this.last = null;                  // the time shown at the last refresh
    this.lastMs = null;
    // The period is learnt over a long run of refreshes, whose timestamps wander a little each:
    // from the first one's time and how many periods have gone by since.
    this.anchorMs = null;
    this.periods = 0;
  }

  // The virtual time to show at the refresh whose timestamp is `ms`, when the heard clock says
  // `target` for it. Refreshes the page missed count as whole periods.
  at(ms, target) {
    if (target === null || target === undefined) return this.last;
    if (this.last === null) return this.start(ms, target);
    const dt = (ms - this.lastMs) / 1000;
    if (dt <= 0) return this.last;
    const periods = Math.max(1, Math.round(dt / this.period));
    this.learn(ms, periods, dt);
    const predicted = this.last + periods * this.period;
    const error = target - predicted;
    if (Math.abs(error) > RESYNC) return this.start(ms, target);
    this.last = Math.abs(error) > DEADBAND ? predicted + STEER * error : predicted;
    this.lastMs = ms;
    return this.last;
  }

  learn(ms, periods, dt) {
    if (this.anchorMs === null || Math.abs(dt - periods * this.period) > this.period / 4) {
      // The first refresh, or one far off the beat (the display changed, the tab was away).
      this.anchorMs = ms;
      this.periods = 0;
      return;
    }
    this.periods += periods;
    if (this.periods >= 30) this.period = (ms - this.anchorMs) / 1000 / this.periods;
  }

  start(ms, target) {
    this.last = target;
    this.lastMs = ms;
    return target;
  }
}

// Without sound: the high-resolution timer, from the first look at it on, `speed` virtual seconds
// to a second, which can be held (a pause) and held back (a machine slower than real time).
export class WallClock {
  constructor(speed = 1) {
    this.speed = speed;
    this.origin = null;  // timer milliseconds at virtual second 0
    this.heldAt = null;  // the virtual time it is held at, while paused
  }

  at(ms) {
    if (this.heldAt !== null) return this.heldAt;
    if (this.origin === null) this.origin = ms;
    return ((ms - this.origin) / 1000) * this.speed;
  }

  hold(ms) {
    if (this.heldAt === null) this.heldAt = this.at(ms);
  }

  release(ms) {
    if (this.heldAt === null) return;
    this.origin = ms - (this.heldAt / this.speed) * 1000;
    this.heldAt = null;
  }

  // Never more than `limit` at `ms`: the clock waits for a machine that has fallen behind rather
  // than racing through what it makes once it catches up.
  limit(ms, limit) {
    if (this.heldAt === null && this.at(ms) > limit) this.origin = ms - (limit / this.speed) * 1000;
  }
}
