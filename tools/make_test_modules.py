#!/usr/bin/env python3
"""Writes the small tracker modules that `vorn modplay`'s tests play, into tests/data/modules.

Every byte is made here (waveforms from formulas, patterns from the tables below), so the files are
the same on every run. Run it again after changing a table and commit the result:

    python3 tools/make_test_modules.py [OUTPUT_DIR]

effects4.mod  M.K., 4 channels: one effect per channel and row, at rows the tests check tick by tick
six.mod       6CHN, a pattern break into row 16 of the next pattern
eight.mod     8CHN, a note on every channel
old15.mod     the 15-sample layout without a signature
truncated.mod effects4.mod cut off inside its pattern data

One module per effect the tracker player plays as ProTracker does (each ends with B00, back to its
first row, so that its length is known; the restart byte is 127 as ProTracker writes it):

fx_tremolo.mod        7xy on a held note
fx_pattern_loop.mod   E60 / E63: rows 2..4 four times
fx_pattern_delay.mod  EE3: row 1 lasts four rows
fx_vibrato_reset.mod  4xy, then an empty cell
fx_fine_slide.mod     E1x / E2x on a held note
fx_offset_again.mod   9xx, then 900 on a new note
fx_cut_then_volume.mod ECx, then Cxx without a note
fx_break_past.mod     D70: past row 63, so row 0
fx_tempo.mod          F20 and F7F, at 2.5 / tempo seconds a tick
fx_delay_no_note.mod  EDx without a note: nothing starts
"""

import os
import struct
import sys

ROWS = 64


def saw(words):
    """A looped sawtooth of 2 * words signed bytes: one cycle."""
    n = 2 * words
    return bytes(((i * 256 // n) - 128) & 0xFF for i in range(n))


def square(words):
    n = 2 * words
    return bytes((0x60 if i < n // 2 else 0xA0) for i in range(n))


def decaying_noise(length):
    """A one-shot hit: a 16-bit LCG's high bytes under a linear fade."""
    out, x = bytearray(), 0x1234
    for i in range(length):
        x = (x * 25173 + 13849) & 0xFFFF
        v = ((x >> 8) - 128) * (length - i) // length
        out.append(v & 0xFF)
    return bytes(out)


class Module:
    def __init__(self, title, channels=4, signature=b"M.K."):
        self.title = title
        self.channels = channels
        self.signature = signature  # None: the 15-sample layout
        self.samples = []  # (name, data, finetune, volume, loop_start_words, loop_length_words)
        self.orders = []
        self.restart = 0
        self.cells = {}  # (pattern, row, channel) -> (sample, period, command, param)

    def sample(self, name, data, finetune=0, volume=64, loop_start=0, loop_length=1):
        self.samples.append((name, data, finetune, volume, loop_start, loop_length))
        return len(self.samples)

    def cell(self, pattern, row, channel, sample=0, period=0, command=0, param=0):
        self.cells[(pattern, row, channel)] = (sample, period, command, param)

    def bytes(self):
        has_31 = self.signature is not None
        count = 31 if has_31 else 15
        assert len(self.samples) <= count
        out = bytearray(self.title.encode("ascii")[:20].ljust(20, b"\0"))
        for i in range(count):
            if i < len(self.samples):
                name, data, finetune, volume, loop_start, loop_length = self.samples[i]
                assert len(data) % 2 == 0
                out += name.encode("ascii")[:22].ljust(22, b"\0")
                out += struct.pack(">HBBHH", len(data) // 2, finetune, volume, loop_start, loop_length)
            else:
                out += bytes(22) + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
        out += bytes([len(self.orders), self.restart])
        out += bytes(self.orders).ljust(128, b"\0")
        if has_31:
            out += self.signature
        patterns = max(self.orders) + 1
        for p in range(patterns):
            for r in range(ROWS):
                for c in range(self.channels):
                    s, period, command, param = self.cells.get((p, r, c), (0, 0, 0, 0))
                    out += bytes([(s & 0xF0) | (period >> 8), period & 0xFF,
                                  ((s & 0x0F) << 4) | command, param])
        for _, data, *_ in self.samples:
            out += data
        return bytes(out)


def effects4():
    m = Module("vorn effects test")
    lead = m.sample("saw loop", saw(32), volume=64, loop_start=0, loop_length=32)
    hit = m.sample("noise hit", decaying_noise(1000), volume=48)
    m.orders = [0, 1, 2, 3]
    # Pattern 0: speed 6 at 50 ticks a second until row 3.
    m.cell(0, 0, 0, lead, 428, 0x0, 0x35)   # arpeggio: 360 320 428 360 320
    m.cell(0, 0, 1, lead, 428, 0x4, 0xA2)   # vibrato: -3 -3 0 +2 +3
    m.cell(0, 0, 2, hit, 428, 0xA, 0x52)    # volume slide up 5 a tick from 48
    m.cell(0, 0, 3, lead, 428, 0x1, 0x10)   # portamento up 16 a tick
    m.cell(0, 1, 0, 0, 360, 0x3, 0x20)      # tone portamento 428 -> 360: 396 364 360 360 360
    m.cell(0, 1, 1, 0, 0, 0x4, 0x40)        # vibrato: speed 4, depth 2 kept
    m.cell(0, 1, 2, hit, 428, 0xE, 0xC2)    # note cut on tick 2
    m.cell(0, 1, 3, 0, 0, 0x2, 0x08)        # portamento down 8 a tick
    m.cell(0, 2, 0, lead, 320, 0xE, 0xD3)   # note delay to tick 3
    m.cell(0, 2, 1, lead, 428, 0xE, 0x92)   # retrigger on ticks 2 and 4
    m.cell(0, 2, 2, hit, 428, 0x9, 0xFF)    # sample offset past the end: the last byte
    m.cell(0, 2, 3, lead, 214, 0xC, 0x40)   # set volume 64 -> 63
    m.cell(0, 3, 0, 0, 0, 0xF, 0x03)        # speed 3
    m.cell(0, 4, 1, 0, 0, 0xF, 0x96)        # tempo 150: 60 ticks a second
    m.cell(0, 5, 0, 0, 0, 0xF, 0x06)        # speed 6 ...
    m.cell(0, 5, 1, 0, 0, 0xF, 0x7D)        # ... at 50 ticks a second again
    m.cell(0, 6, 3, 0, 0, 0xD, 0x16)        # pattern break: position 1 starts at row 16
    m.cell(1, 16, 0, lead, 254)
    m.cell(1, 16, 1, hit, 508)
    m.cell(1, 17, 2, 0, 0, 0xB, 0x03)       # position jump over position 2
    m.cell(2, 0, 0, lead, 856)              # never played
    m.cell(3, 0, 0, lead, 170)
    m.cell(3, 0, 3, hit, 226)
    m.cell(3, 1, 1, 0, 0, 0xB, 0x00)        # back to position 0: the song has wrapped
    return m


def six():
    m = Module("vorn six channels", channels=6, signature=b"6CHN")
    lead = m.sample("square loop", square(16), volume=40, loop_start=0, loop_length=16)
    m.orders = [0, 1]
    for c, period in enumerate([856, 678, 570, 428, 339, 285]):
        m.cell(0, 0, c, lead, period)
    m.cell(0, 8, 5, 0, 0, 0xD, 0x16)
    for c, period in enumerate([808, 640, 538, 404, 320, 269]):
        m.cell(1, 16, c, lead, period)
    return m


def eight():
    m = Module("vorn eight channels", channels=8, signature=b"8CHN")
    lead = m.sample("saw loop", saw(16), volume=32, loop_start=0, loop_length=16)
    hit = m.sample("noise hit", decaying_noise(600), volume=50)
    m.orders = [0]
    for c, period in enumerate([856, 762, 678, 604, 538, 480, 428, 381]):
        m.cell(0, 0, c, lead if c % 2 == 0 else hit, period)
    m.cell(0, 4, 7, 0, 0, 0xD, 0x00)        # a short song: row 4 breaks to the start again
    return m


def old15():
    m = Module("vorn fifteen", channels=4, signature=None)
    lead = m.sample("saw loop", saw(32), volume=60, loop_start=0, loop_length=64)  # loop in bytes here
    m.orders = [0]
    m.cell(0, 0, 0, lead, 428)
    m.cell(0, 0, 2, lead, 320)
    m.cell(0, 1, 1, lead, 285, 0xC, 0x20)
    m.cell(0, 2, 3, 0, 0, 0xD, 0x00)
    return m


def pt(orders, title):
    """A 4-channel M.K. module with ProTracker's restart byte."""
    m = Module(title)
    m.orders = orders
    m.restart = 127
    return m


def fx_tremolo():
    m = pt([0], "vorn fx tremolo")
    lead = m.sample("square loop", square(16), volume=32, loop_start=0, loop_length=16)
    m.cell(0, 0, 0, lead, 428, 0x7, 0x48)   # speed 4, depth 8, around 32
    m.cell(0, 1, 0, 0, 0, 0x7, 0x00)        # goes on
    m.cell(0, 2, 0, 0, 0, 0x7, 0x00)
    m.cell(0, 3, 0, 0, 0, 0x7, 0x00)
    m.cell(0, 4, 0, 0, 0, 0xB, 0x00)
    return m


def fx_pattern_loop():
    m = pt([0], "vorn fx pattern loop")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428)
    m.cell(0, 2, 1, 0, 0, 0xE, 0x60)        # the loop starts here
    m.cell(0, 4, 1, 0, 0, 0xE, 0x63)        # and goes back three times
    m.cell(0, 5, 0, 0, 0, 0xB, 0x00)
    return m


def fx_pattern_delay():
    m = pt([0], "vorn fx pattern delay")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428)
    m.cell(0, 0, 1, lead, 320)
    m.cell(0, 1, 0, 0, 0, 0xE, 0xE3)        # the row lasts 4 x 6 ticks
    m.cell(0, 1, 1, 0, 0, 0xA, 0x01)        # while a volume slide goes on
    m.cell(0, 2, 0, 0, 0, 0xB, 0x00)
    return m


def fx_vibrato_reset():
    m = pt([0], "vorn fx vibrato reset")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428, 0x4, 0x88)   # speed 8, depth 8
    m.cell(0, 1, 0, 0, 0, 0x4, 0x00)
    # rows 2 and 3 empty: the note's own pitch again
    m.cell(0, 4, 0, 0, 0, 0xB, 0x00)
    return m


def fx_fine_slide():
    m = pt([0], "vorn fx fine slide")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428)
    m.cell(0, 1, 0, 0, 0, 0xE, 0x14)        # 424
    m.cell(0, 2, 0, 0, 0, 0xE, 0x1F)        # 409
    m.cell(0, 3, 0, 0, 0, 0xE, 0x26)        # 415
    m.cell(0, 4, 0, 0, 0, 0xB, 0x00)
    return m


def fx_offset_again():
    m = pt([0], "vorn fx offset again")
    # Silence for the first 4,096 bytes, then a loud square: a note that starts at offset 0x10
    # (x 256 bytes) is loud at once, one from the top silent for half a second at period 428.
    data = bytes(4096) + square(1024)
    hit = m.sample("quiet then loud", data, volume=64)
    m.cell(0, 0, 0, hit, 428, 0x9, 0x10)
    m.cell(0, 8, 0, hit, 428, 0x9, 0x00)    # 900: 0x10 again
    m.cell(0, 16, 0, 0, 0, 0xB, 0x00)
    return m


def fx_cut_then_volume():
    m = pt([0], "vorn fx cut then volume")
    lead = m.sample("square loop", square(16), volume=64, loop_start=0, loop_length=16)
    m.cell(0, 0, 0, lead, 428, 0xE, 0xC2)   # silent from tick 2
    # row 1..3 empty: still silent
    m.cell(0, 4, 0, 0, 0, 0xC, 0x30)        # the note again, at 48
    m.cell(0, 8, 0, 0, 0, 0xB, 0x00)
    return m


def fx_break_past():
    m = pt([0, 1], "vorn fx break past 63")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428)
    m.cell(0, 1, 0, 0, 0, 0xD, 0x70)        # row 70: none, so row 0
    m.cell(1, 0, 0, lead, 320)
    m.cell(1, 1, 0, 0, 0, 0xB, 0x00)
    m.cell(1, 63, 0, lead, 214)             # where a break to the last row would land
    return m


def fx_tempo():
    m = pt([0], "vorn fx tempo")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428, 0xF, 0x20)   # 32 beats a minute: 78.125 ms a tick
    m.cell(0, 1, 0, 0, 0, 0xF, 0x7F)        # 127: 19.685 ms a tick
    m.cell(0, 3, 0, 0, 0, 0xB, 0x00)
    return m


def fx_delay_no_note():
    m = pt([0], "vorn fx delay, no note")
    lead = m.sample("saw loop", saw(32), volume=48, loop_start=0, loop_length=32)
    m.cell(0, 0, 0, lead, 428)
    m.cell(0, 1, 0, 0, 0, 0xE, 0xD3)        # no note to delay
    m.cell(0, 2, 0, 0, 320, 0xE, 0xD3)      # this one starts on tick 3
    m.cell(0, 3, 0, 0, 0, 0xB, 0x00)
    return m


EFFECT_MODULES = {
    "fx_tremolo.mod": fx_tremolo,
    "fx_pattern_loop.mod": fx_pattern_loop,
    "fx_pattern_delay.mod": fx_pattern_delay,
    "fx_vibrato_reset.mod": fx_vibrato_reset,
    "fx_fine_slide.mod": fx_fine_slide,
    "fx_offset_again.mod": fx_offset_again,
    "fx_cut_then_volume.mod": fx_cut_then_volume,
    "fx_break_past.mod": fx_break_past,
    "fx_tempo.mod": fx_tempo,
    "fx_delay_no_note.mod": fx_delay_no_note,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "modules")
    os.makedirs(out_dir, exist_ok=True)
    files = {
        "effects4.mod": effects4().bytes(),
        "six.mod": six().bytes(),
        "eight.mod": eight().bytes(),
        "old15.mod": old15().bytes(),
    }
    for name, make in EFFECT_MODULES.items():
        files[name] = make().bytes()
    # Header, order list and signature, and half of the first pattern.
    files["truncated.mod"] = files["effects4.mod"][: 1084 + 512]
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
