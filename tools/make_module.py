#!/usr/bin/env python3
"""Builds demo/assets/vorn.mod, the demo's music: a four-channel "M.K." module.

Everything is made here: the four samples are synthesised with numpy (fixed seed, so every run gives
the same bytes) and the three patterns are written out from the score below. The piece itself is
described in demo/assets/music.md.

    python3 tools/make_module.py            # writes demo/assets/vorn.mod
    python3 tools/make_module.py -o x.mod   # writes elsewhere
"""

import argparse
import os
import struct
import sys

try:
    import numpy as np
except ImportError:  # a Python without numpy (pyenv, venv): retry with the system one
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SEED = 0x564F524E  # "VORN"
PAL_CLOCK = 3546895.0  # Amiga PAL: sample rate = PAL_CLOCK / period

# ---------------------------------------------------------------------------------------------------
# Pitch: the fine-tune 0 period row, C-1 (856) .. B-3 (113).

PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]
NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]


def period(name):
    """'A-2' -> 254. Only the three tracker octaves exist; anything else is a score error."""
    idx = NOTE_NAMES.index(name[:2]) + 12 * (int(name[2]) - 1)
    if not 0 <= idx < 36:
        raise ValueError(f"note {name} outside the period table")
    return PERIODS[idx]


def rate(name):
    return PAL_CLOCK / period(name)


# ---------------------------------------------------------------------------------------------------
# Samples. Lengths are fixed by the player's tests: 66, 358, 546, 684 bytes.

def to_int8(x, peak=124):
    x = np.asarray(x, dtype=np.float64)
    x = x / np.max(np.abs(x)) * peak
    return np.clip(np.round(x), -128, 127).astype(np.int8)


def fade_out(x, n):
    x = x.copy()
    x[-n:] *= np.linspace(1.0, 0.0, n)
    return x


def make_wave():
    """Sample 1, 66 bytes, one cycle, looped whole: a band-limited mix of saw and 30 % pulse.
    Bass (octave 1) and the arpeggio chords (octave 2) play it. 66 points per cycle put C-2 at
    about 125.6 Hz, so the whole module sounds some 70 cents under concert pitch."""
    n = 66
    ph = np.arange(n) / n
    x = np.zeros(n)
    for k in range(1, 22):
        taper = np.cos(0.5 * np.pi * k / 22) ** 2  # soften the top harmonics against aliasing
        saw = 1.0 / k
        pulse = 2.0 / (np.pi * k) * np.sin(np.pi * k * 0.30)
        x += taper * (0.55 * saw * np.sin(2 * np.pi * k * ph)
                      + 0.45 * pulse * np.cos(2 * np.pi * k * (ph - 0.15)))
    x -= x.mean()
    return to_int8(x, 118)


def make_kick():
    """Sample 2, 358 bytes, meant for C-1 (4144 Hz, 86 ms): a sine swept from 155 Hz down to 45 Hz
    with a short noise click on top."""
    rng = np.random.default_rng(SEED + 2)
    n = 358
    sr = rate("C-1")
    t = np.arange(n) / sr
    f = 45.0 + 110.0 * np.exp(-t / 0.022)
    ph = 2 * np.pi * np.cumsum(f) / sr
    body = np.sin(ph) * np.exp(-t / 0.050)
    click = rng.standard_normal(n) * np.exp(-t / 0.002) * 0.35
    return to_int8(fade_out(body + click, 40), 127)


def make_noise():
    """Sample 3, 546 bytes, the snare at D-2 (9309 Hz, 59 ms): a 185 Hz body under bright noise.
    The noise decays slowly enough that its tail, from byte 256 on (sample offset 901) and played
    high at B-3, is the closed hi-hat."""
    rng = np.random.default_rng(SEED + 3)
    n = 546
    sr = rate("D-2")
    t = np.arange(n) / sr
    body = np.sin(2 * np.pi * 185.0 * t) * np.exp(-t / 0.012) * 0.8
    w = rng.standard_normal(n + 1)
    noise = (w[1:] - 0.6 * w[:-1]) * 0.5  # tilt towards the highs
    noise *= np.exp(-t / 0.036)
    x = body + noise
    x[:2] *= [0.3, 0.7]  # no step at the start
    return to_int8(fade_out(x, 30), 124)


def make_pluck():
    """Sample 4, 684 bytes, cycle 33 (one octave above sample 1 at the same period): a bright
    attack that settles into a soft, sustained tone. Each harmonic moves from a 1/k spectrum to a
    1/k^2.4 one; from byte 618 on the spectrum is frozen, so the last 66 bytes (two cycles) loop
    without a seam. The lead plays it."""
    n, cyc, loop_start = 684, 33, 618
    i = np.arange(n)
    tt = np.minimum(i, loop_start).astype(np.float64)  # time stands still inside the loop
    ph = i / cyc
    x = np.zeros(n)
    for k in range(1, 13):
        att = 1.0 / k
        sus = 1.0 / k ** 2.4
        tau = 260.0 / (0.6 + 0.4 * k)
        level = sus + (att - sus) * np.exp(-tt / tau)
        x += level * np.sin(2 * np.pi * k * ph)
    env = 0.50 + 0.50 * np.exp(-tt / 220.0)
    return to_int8(x * env, 124)


# (name, data, volume, loop start words, loop length words); loop length 1 = no loop
def make_samples():
    wave, kick, noise, pluck = make_wave(), make_kick(), make_noise(), make_pluck()
    return [
        ("vorn wave", wave, 28, 0, 33),
        ("vorn kick", kick, 64, 0, 1),
        ("vorn snare/hat", noise, 60, 0, 1),
        ("vorn pluck", pluck, 54, 309, 33),
    ]


WAVE, KICK, NOISE, PLUCK = 1, 2, 3, 4

# ---------------------------------------------------------------------------------------------------
# Patterns. A pattern is 64 rows x 4 channels of cells (sample, period, command, parameter).
# Channel 0 drums, 1 bass, 2 arpeggio chords, 3 lead.

ROWS, CHANNELS = 64, 4
DRUMS, BASS, CHORDS, LEAD = 0, 1, 2, 3


class Pattern:
    def __init__(self):
        self.cells = [[(0, 0, 0, 0) for _ in range(CHANNELS)] for _ in range(ROWS)]

    def put(self, row, ch, sample=0, note=None, cmd=0, param=0):
        if self.cells[row][ch] != (0, 0, 0, 0):
            raise ValueError(f"cell {row}/{ch} written twice")
        p = period(note) if note else 0
        self.cells[row][ch] = (sample, p, cmd, param)

    def pack(self):
        out = bytearray()
        for row in self.cells:
            for s, p, cmd, prm in row:
                out += bytes([(s & 0xF0) | (p >> 8), p & 0xFF, ((s & 0x0F) << 4) | cmd, prm])
        return bytes(out)


# Effect commands used.
ARP, PORTA_TO, VIBRATO, OFFSET, VOLSLIDE, SETVOL, EXT, SPEED = 0x0, 0x3, 0x4, 0x9, 0xA, 0xC, 0xE, 0xF
RETRIG, CUT = 0x90, 0xC0  # extended command nibbles (E9x, ECx)

MINOR, MAJOR = 0x37, 0x47  # arpeggio parameters: +3/+7 and +4/+7 semitones


# --- drums ----------------------------------------------------------------------------------------

def kick(p, row):
    p.put(row, DRUMS, KICK, "C-1")


def snare(p, row, retrig=0):
    p.put(row, DRUMS, NOISE, "D-2", EXT if retrig else 0, RETRIG | retrig if retrig else 0)


def hat(p, row):
    p.put(row, DRUMS, NOISE, "B-3", OFFSET, 0x01)  # the noise tail from byte 256


def groove(p, bar, fill=None):
    """One bar (16 rows) of the main beat; fill replaces its last beat with a snare roll."""
    b = bar * 16
    for r in (0, 8, 10):
        kick(p, b + r)
    for r in (4, 12):
        if fill and r == 12:
            continue
        snare(p, b + r)
    for r in (2, 6, 14):
        if fill and r == 14:
            continue
        hat(p, b + r)
    if fill == "roll":  # beat 4: snare on each 16th, retriggered faster and faster
        snare(p, b + 12)
        snare(p, b + 13, 3)
        snare(p, b + 14, 3)
        snare(p, b + 15, 2)
    elif fill == "break":  # beat 4: two snares and a hat, then a doubled last snare
        snare(p, b + 12)
        hat(p, b + 13)
        snare(p, b + 14)
        snare(p, b + 15, 3)
    else:
        hat(p, b + 15)


# --- bass -----------------------------------------------------------------------------------------

BASS_VOLUME = 0x26


def bass_bar(p, bar, root, octave, fifth, volume=BASS_VOLUME):
    """Driving eighths: root, root, octave, root | root, octave, root, fifth. The octaves are cut
    half-way (EC3) to make the line bounce. Trackers disagree on what a cut does to the volume
    (silence the pitch, or zero the volume), so the note after a cut always sets it again."""
    b = bar * 16
    p.put(b + 0, BASS, WAVE, root, SETVOL, volume)
    p.put(b + 2, BASS, WAVE, root, SETVOL, volume)
    p.put(b + 4, BASS, 0, octave, EXT, CUT | 3)  # keeps the volume just set
    p.put(b + 6, BASS, WAVE, root, SETVOL, volume)
    p.put(b + 8, BASS, WAVE, root, SETVOL, volume)
    p.put(b + 10, BASS, 0, octave, EXT, CUT | 3)
    p.put(b + 12, BASS, WAVE, root, SETVOL, volume)
    p.put(b + 14, BASS, WAVE, fifth, SETVOL, volume)


# root, octave, fifth for each chord
BASS_NOTES = {
    "Am": ("A-1", "A-2", "E-2"),
    "F": ("F-1", "F-2", "C-2"),
    "C": ("C-1", "C-2", "G-1"),
    "G": ("G-1", "G-2", "D-2"),
    "Dm": ("D-1", "D-2", "A-1"),
    "E": ("E-1", "E-2", "B-1"),
}

# --- chords ---------------------------------------------------------------------------------------

# chord root in octave 2 of the wave and its arpeggio
CHORD_ARPS = {
    "Am": ("A-2", MINOR), "F": ("F-2", MAJOR), "C": ("C-2", MAJOR),
    "G": ("G-2", MAJOR), "Dm": ("D-2", MINOR), "E": ("E-2", MAJOR),
}

# 3+3+2 gate per half bar: 'N' starts the chord, 'a' keeps the arpeggio running, '.' is silence
GATE = "Na.Na.N.Na.Na.N."


def chord_bar(p, bar, chord, gate=GATE):
    root, arp = CHORD_ARPS[chord]
    b = bar * 16
    for i, g in enumerate(gate):
        if g == "N":
            p.put(b + i, CHORDS, WAVE, root, ARP, arp)  # the sample number restores its volume
        elif g == "a":
            p.put(b + i, CHORDS, 0, None, ARP, arp)
        elif g == ".":
            p.put(b + i, CHORDS, 0, None, SETVOL, 0)


# --- lead -----------------------------------------------------------------------------------------

def lead(p, bar, events):
    """events: (row in bar, note or None, command, parameter). A struck note carries the pluck
    sample, so it starts at the sample's own volume."""
    b = bar * 16
    for ev in events:
        row, note = ev[0], ev[1]
        cmd, prm = (ev[2], ev[3]) if len(ev) > 2 else (0, 0)
        # a tone-portamento target carries no sample number: it must not restart anything
        sample = PLUCK if note and cmd not in (PORTA_TO, 0x5) else 0
        p.put(b + row, LEAD, sample, note, cmd, prm)


def held(start, stop, vib=0x62, delay=2):
    """Vibrato on the rows of a held note, from start + delay up to (excluding) stop."""
    return [(r, None, VIBRATO, vib) for r in range(start + delay, stop)]


def fade(start, stop, speed=0x02):
    return [(r, None, VOLSLIDE, speed) for r in range(start, stop)]


# --- the three patterns ---------------------------------------------------------------------------

def pattern_intro():
    """Pattern 0: chords alone, the bass swells in, hats, then kick; last bar a roll and the
    lead's pickup."""
    p = Pattern()
    p.put(0, DRUMS, 0, None, SPEED, 6)     # speed 6 ...
    p.put(0, LEAD, 0, None, SPEED, 125)    # ... at 125 BPM, set again each time the song wraps
    p.put(1, LEAD, 0, None, SETVOL, 0)     # the lead rests until its pickup
    prog = ["Am", "F", "C", "G"]
    for bar, ch in enumerate(prog):
        chord_bar(p, bar, ch)
    # bars 1-2: the bass holds root and octave in half notes, swelling in over the first two
    # beats (A10: +5 a row, from 3 to the groove's 38)
    p.put(0, BASS, WAVE, BASS_NOTES["Am"][0], SETVOL, 0x03)
    for r in range(1, 8):
        p.put(r, BASS, 0, None, VOLSLIDE, 0x10)
    p.put(8, BASS, 0, BASS_NOTES["Am"][1])
    p.put(16, BASS, WAVE, BASS_NOTES["F"][0], SETVOL, BASS_VOLUME)
    p.put(24, BASS, 0, BASS_NOTES["F"][1])
    bass_bar(p, 2, *BASS_NOTES["C"])
    bass_bar(p, 3, *BASS_NOTES["G"])
    # drums: hats on the eighths from bar 2, kicks on the beats in bar 3, full beat + roll in bar 4
    for r in range(16 + 2, 32, 4):
        hat(p, r)
    for r in range(32, 48, 2):
        (kick if r % 4 == 0 else hat)(p, r)
    groove(p, 3, fill="roll")
    # lead pickup into the first melody note (E-3 at pattern 1, row 0)
    lead(p, 3, [(8, "A-2"), (10, "B-2"), (12, "C-3"), (14, "D-3")])
    return p


def pattern_a():
    """Pattern 1: the main theme over Am | F | C | G."""
    p = Pattern()
    prog = ["Am", "F", "C", "G"]
    for bar, ch in enumerate(prog):
        groove(p, bar, fill="break" if bar == 3 else None)
        bass_bar(p, bar, *BASS_NOTES[ch])
        chord_bar(p, bar, ch)
    lead(p, 0, [(0, "E-3"), *held(0, 6), (6, "D-3"), (8, "C-3"), *held(8, 12),
                (12, "D-3"), (14, "E-3")])
    lead(p, 1, [(0, "C-3"), *held(0, 8), (8, "A-2"), *held(8, 12, delay=1),
                (12, "C-3"), (14, "D-3")])
    lead(p, 2, [(0, "E-3"), *held(0, 6), (6, "G-3"), (8, "E-3"), (10, "D-3"),
                (12, "C-3"), *held(12, 16)])
    lead(p, 3, [(0, "D-3"), *held(0, 8), (8, "B-2"), (10, "C-3"), (12, "D-3"),
                (13, None, VIBRATO, 0x62), *fade(14, 16, 0x08)])
    return p


def pattern_b():
    """Pattern 2: the second theme over Dm | Am | F | E, higher, with slides."""
    p = Pattern()
    prog = ["Dm", "Am", "F", "E"]
    for bar, ch in enumerate(prog):
        groove(p, bar, fill="roll" if bar == 3 else None)
        bass_bar(p, bar, *BASS_NOTES[ch])
        chord_bar(p, bar, ch)
    # bar 1: D, then slide up to F (3xx) and hold; a falling run back to E
    lead(p, 0, [(0, "D-3"), (2, "F-3", PORTA_TO, 0x03), (3, None, PORTA_TO, 0x00),
                *held(2, 8, delay=2), (8, "A-3"), (10, "G-3"), (12, "F-3"), (14, "E-3")])
    lead(p, 1, [(0, "E-3"), *held(0, 8), (8, "C-3"), (10, "D-3"), (12, "E-3"), (14, "A-3")])
    lead(p, 2, [(0, "A-3"), *held(0, 6), (6, "G-3"), (8, "F-3"), (10, "E-3"), (12, "F-3"),
                (14, "A-3")])
    # bar 4: slide down onto G# (the E chord's third), hold, fade; then the leading tone resolves
    lead(p, 3, [(0, "A-3"), (1, "G#3", PORTA_TO, 0x04), (2, None, PORTA_TO, 0x00),
                *held(2, 10, vib=0x63, delay=1), *fade(10, 12, 0x03),
                (12, "B-2"), (14, "D-3")])
    return p


# ---------------------------------------------------------------------------------------------------

ORDER = [0, 1, 1, 2, 2, 1, 1]


def build():
    samples = make_samples()
    patterns = [pattern_intro(), pattern_a(), pattern_b()]

    out = bytearray()
    out += b"vorn".ljust(20, b"\0")
    for i in range(31):
        if i < len(samples):
            name, data, vol, ls, ll = samples[i]
            assert len(data) % 2 == 0 and ls * 2 + ll * 2 <= len(data)
            out += name.encode("ascii").ljust(22, b"\0")
            out += struct.pack(">HBBHH", len(data) // 2, 0, vol, ls, ll)
        else:
            out += bytes(30)
    out += bytes([len(ORDER), 0])
    out += bytes(ORDER).ljust(128, b"\0")
    out += b"M.K."
    for p in patterns:
        out += p.pack()
    for s in samples:
        out += s[1].tobytes()

    # the layout the player and its tests rely on
    assert len(out) == 5810, len(out)
    assert [len(s[1]) for s in samples] == [66, 358, 546, 684]
    assert 1084 + len(patterns) * 1024 == 4156
    for p in patterns:
        for row in p.cells:
            for s, per, cmd, prm in row:
                assert per == 0 or per in PERIODS
                assert 0 <= s <= len(samples)
                if cmd == SPEED:
                    assert 1 <= prm <= 31 or 32 <= prm <= 255
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "demo", "assets", "vorn.mod")
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-o", "--output", default=default)
    args = ap.parse_args()
    data = build()
    with open(args.output, "wb") as f:
        f.write(data)
    print(f"{os.path.normpath(args.output)}: {len(data)} bytes")


if __name__ == "__main__":
    main()
