#!/usr/bin/python3
"""Builds the artwork of the 320x200 parts after the first plasma, into demo/assets/:

  plasma_b_palette.png     second plasma: lilac white to dark brown and back, about entry 136
  plasma_c_palette.png     third plasma: pale gold to dusky mauve and back, about entry 136
  shaded_cube_palette.png  the OR-shaded cube: a cyan ramp, a few stray colours, whites and greys
  credits_background.png   320x200 picture in colours 0..10; its PNG palette is the credits palette
  credits_font.png         320x24 font sheet, bytes 0 (clear) or 9 (ink), 8x11 cells
  credits_text.txt         26 records of 40 bytes, one a line

Palettes are 16x16 indexed swatches whose pixel i shows entry i, the DAC colours (6-bit) scaled to
8 bits. Run from the project root."""
import numpy as np
from PIL import Image

ASSETS = 'demo/assets/'


def catmull_rom(keys, x):
    """Uniform Catmull-Rom through (index, value) keys, evaluated at index x."""
    xs = [k[0] for k in keys]
    i = max(0, min(len(keys) - 2, np.searchsorted(xs, x, side='right') - 1))
    p = [np.array(keys[max(0, min(len(keys) - 1, j))][1], float) for j in (i - 1, i, i + 1, i + 2)]
    t = (x - xs[i]) / (xs[i + 1] - xs[i])
    return 0.5 * ((2 * p[1]) + (-p[0] + p[2]) * t + (2 * p[0] - 5 * p[1] + 4 * p[2] - p[3]) * t * t +
                  (-p[0] + 3 * p[1] - 3 * p[2] + p[3]) * t ** 3)


def to_png_palette(dac):
    return [int(round(c * 255 / 63)) for c in np.asarray(dac, int).flatten()]


def save_swatch(name, dac):
    dac = np.asarray(dac, int)
    assert dac.shape == (256, 3) and dac.min() >= 0 and dac.max() <= 63
    img = Image.new('P', (16, 16))
    img.putdata(list(range(256)))
    img.putpalette(to_png_palette(dac))
    img.save(ASSETS + name)


def gradient_palette(keys):
    dac = np.zeros((256, 3), int)
    for i in range(1, 256):
        dac[i] = np.clip(np.rint(catmull_rom(keys, i)), 0, 63)
    for index, colour in keys:
        assert tuple(dac[index]) == colour, (index, dac[index], colour)
    return dac


PLASMA_B_KEYS = [(1, (58, 55, 63)), (34, (52, 40, 54)), (68, (45, 27, 38)), (101, (36, 17, 19)),
                 (136, (27, 17, 9)), (170, (37, 18, 20)), (204, (47, 31, 41)), (238, (56, 47, 58)),
                 (255, (60, 56, 63))]
PLASMA_C_KEYS = [(1, (63, 52, 31)), (34, (56, 41, 29)), (68, (50, 32, 27)), (101, (43, 25, 24)),
                 (136, (37, 22, 25)), (170, (44, 26, 25)), (204, (52, 34, 27)), (238, (59, 45, 30)),
                 (255, (63, 52, 31))]


def shaded_cube_palette():
    dac = np.zeros((256, 3), int)
    # A steep cyan start, one unit an entry: entry k is (0, k - 1, k - 1) up to 18.
    for k in range(2, 19):
        dac[k] = (0, k - 1, k - 1)
    # Then slowly up to (0, 39, 39) at 119 and down to black at 241.
    for k in range(21, 120):
        v = int(round(20 + (39 - 20) * (k - 21) / (119 - 21)))
        dac[k] = (0, v, v)
    for k in range(120, 242):
        v = int(round(39 * (241 - k) / (241 - 119)))
        dac[k] = (0, v, v)
    # The stray entries among the ramp.
    dac[13] = (5, 10, 15)
    dac[19] = (9, 20, 20)
    dac[20] = (8, 17, 19)
    for k in (245, 246, 247, 255):
        dac[k] = (63, 63, 63)
    for j, k in enumerate(range(248, 255)):
        dac[k] = (14 + 5 * j, 20 + 5 * j, 28 + 5 * j)
    return dac


# --- credits ----------------------------------------------------------------------------------------

# The background picture's colours; 9 is the font's white.
CREDITS_COLOURS = [(0, 0, 0), (9, 20, 20), (5, 10, 15), (8, 17, 19), (7, 13, 19), (11, 18, 24),
                   (21, 27, 34), (32, 38, 43), (46, 50, 53), (63, 63, 63), (7, 13, 19)]


def credits_palette():
    dac = np.zeros((256, 3), int)
    dac[:11] = CREDITS_COLOURS
    # Four cyan ramps of 61 entries from black to (0, 63, 63); the part never shows them.
    for ramp in range(4):
        for i in range(61):
            v = int(round(63 * i / 60))
            dac[11 + 61 * ramp + i] = (0, v, v)
    dac[255] = (63, 63, 63)
    return dac


BAYER4 = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) / 16.0 + 1 / 32


def dither(level, levels, x, y):
    """Ordered dither of a continuous level (0..len(levels)-1) onto the colour indices in levels."""
    level = np.clip(level, 0, len(levels) - 1)
    base = np.floor(level).astype(int)
    frac = level - base
    up = frac > BAYER4[y % 4, x % 4]
    idx = np.minimum(base + up, len(levels) - 1)
    return np.asarray(levels)[idx]


def credits_background():
    h, w = 200, 320
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(1991)
    # Sky: black at the top through the dark blues; the text band (rows 48..147) stays within two
    # neighbouring dark tones so that white text reads on it.
    sky_levels = [0, 2, 4, 5]
    level = np.interp(y, [0, 46, 60, 140, 150, 199], [0.0, 1.0, 1.05, 1.95, 2.3, 3.0])
    img = dither(level, sky_levels, x, y)

    # Stars above the band: faint ones, a few brighter, two with little crosses.
    for _ in range(70):
        sx, sy = rng.integers(0, w), rng.integers(1, 42)
        img[sy, sx] = rng.choice([5, 6, 6, 7])
    for _ in range(10):
        sx, sy = rng.integers(2, w - 2), rng.integers(3, 40)
        img[sy, sx] = 8
    for sx, sy in ((38, 14), (201, 27)):
        img[sy, sx] = 9
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            img[sy + dy, sx + dx] = 7

    # A big planet rising in the top right, lit from the left, cut off above the band's frame.
    cx, cy, r = 262.0, -38.0, 78.0
    d = np.hypot(x - cx, y - cy)
    inside = (d < r) & (y < 44)
    nx, ny = (x - cx) / r, (y - cy) / r
    nz = np.sqrt(np.clip(1 - nx * nx - ny * ny, 0, 1))
    light = np.clip(-0.75 * nx + 0.25 * ny + 0.6 * nz, 0, 1)
    planet = dither(light * 3.99, [2, 4, 5, 6, 7], x, y)
    # Faint bands across its face.
    bands = (np.sin((y - cy) * 0.55 + nx * 2.0) > 0.75) & (light > 0.35)
    planet = np.where(bands, np.maximum(planet, 6), planet)
    img = np.where(inside, planet, img)
    rim = inside & (d > r - 1.5) & (light > 0.2)
    img = np.where(rim, 8, img)

    # The band's frame: thin lines at rows 44 and 151 with tick marks, like a display bezel.
    for row in (44, 151):
        img[row, 8:312] = 6
        img[row, 8:312:16] = 7
        img[row + (1 if row == 44 else -1), 8:312:64] = 6
    for row in (44, 151):
        for cxs in (8, 311):
            img[row - 2:row + 3, cxs] = 7

    # Distant mountains in the grey blues, then a nearer teal range, from row 154 down.
    far = 163 + 6 * np.sin(x * 0.045 + 1.0) + 4 * np.sin(x * 0.11 + 0.3) + 2 * np.sin(x * 0.31)
    far = np.minimum(far, 166) - np.abs(np.sin(x * 0.021 + 2.0)) * 8
    far = np.maximum(far, 155)  # clear of the band's frame
    far_mask = y >= far
    shade = np.clip((y - far) / 18.0, 0, 1)
    img = np.where(far_mask, dither(2.2 - shade * 1.5, [2, 4, 5, 6], x, y), img)
    near = 174 + 5 * np.sin(x * 0.07 + 2.5) + 3 * np.sin(x * 0.17 + 1.1) + 1.5 * np.sin(x * 0.43)
    near_mask = y >= near
    img = np.where(near_mask, dither(np.clip(1.6 - (y - near) / 10.0, 0, 2), [0, 3, 1], x, y), img)
    # Snow-lit ridge line on the far range.
    ridge = far_mask & ~np.roll(far_mask, 1, axis=0) & (np.sin(x * 0.045 + 1.0) > 0.2)
    img = np.where(ridge & ~near_mask, 7, img)

    # The plain in front: black ground with a perspective grid in teal, vanishing at (160, 178).
    ground_top = 184
    ground = y >= ground_top
    img = np.where(ground, 0, img)
    vx, vy = 160.0, 178.0
    for k in range(-24, 25):
        # Lines fan out from the vanishing point, each row filled to where the next row meets it.
        for gy in range(ground_top, h):
            x0 = vx + k * 26.0 * (gy - vy) / (200 - vy)
            x1 = vx + k * 26.0 * (gy + 1 - vy) / (200 - vy)
            lo, hi = int(round(min(x0, x1))), int(round(max(x0, x1)))
            lo, hi = max(lo, 0), min(hi, w - 1)
            if lo <= hi:
                img[gy, lo:hi + 1] = 1
    depth = 1.0
    while True:
        gy = int(round(vy + 40.0 / depth))
        if gy < ground_top:
            break
        if gy < h:
            img[gy, :] = np.where(img[gy, :] == 0, 3, img[gy, :])
        depth += 0.55
    img[ground_top, :] = 6
    img[ground_top + 1, ::2] = 1

    img = img.astype(np.uint8)
    assert img.max() <= 10
    return img


# Glyphs, '#' for ink; capitals stand on rows 1..9 of their 11-row cell, tails reach row 10.
GLYPHS = {
    'A': ["..###..", ".##.##.", "##...##", "##...##", "##...##", "#######", "##...##", "##...##", "##...##"],
    'B': ["######.", "##...##", "##...##", "##...##", "######.", "##...##", "##...##", "##...##", "######."],
    'C': [".#####.", "##...##", "##.....", "##.....", "##.....", "##.....", "##.....", "##...##", ".#####."],
    'D': ["#####..", "##..##.", "##...##", "##...##", "##...##", "##...##", "##...##", "##..##.", "#####.."],
    'E': ["#######", "##.....", "##.....", "##.....", "######.", "##.....", "##.....", "##.....", "#######"],
    'F': ["#######", "##.....", "##.....", "##.....", "######.", "##.....", "##.....", "##.....", "##....."],
    'G': [".#####.", "##...##", "##.....", "##.....", "##.####", "##...##", "##...##", "##...##", ".#####."],
    'H': ["##...##", "##...##", "##...##", "##...##", "#######", "##...##", "##...##", "##...##", "##...##"],
    'I': ["##", "##", "##", "##", "##", "##", "##", "##", "##"],
    'J': [".....##", ".....##", ".....##", ".....##", ".....##", ".....##", "##...##", "##...##", ".#####."],
    'K': ["##...##", "##..##.", "##.##..", "####...", "###....", "####...", "##.##..", "##..##.", "##...##"],
    'L': ["##.....", "##.....", "##.....", "##.....", "##.....", "##.....", "##.....", "##.....", "#######"],
    'M': ["##....##", "###..###", "########", "##.##.##", "##....##", "##....##", "##....##", "##....##", "##....##"],
    'N': ["##....##", "###...##", "####..##", "##.##.##", "##..####", "##...###", "##....##", "##....##", "##....##"],
    'O': [".######.", "##....##", "##....##", "##....##", "##....##", "##....##", "##....##", "##....##", ".######."],
    'P': ["######.", "##...##", "##...##", "##...##", "######.", "##.....", "##.....", "##.....", "##....."],
    'Q': [".######.", "##....##", "##....##", "##....##", "##....##", "##....##", "##.##.##", "##..###.", ".####.##",
          "......##"],
    'R': ["#####.", "##..##", "##..##", "##..##", "#####.", "##.##.", "##..##", "##..##", "##..##"],
    'S': [".#####.", "##...##", "##.....", "##.....", ".#####.", ".....##", ".....##", "##...##", ".#####."],
    'T': ["######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."],
    'U': ["##...##", "##...##", "##...##", "##...##", "##...##", "##...##", "##...##", "##...##", ".#####."],
    'V': ["##...##", "##...##", "##...##", "##...##", "##...##", "##...##", ".##.##.", "..###..", "...#..."],
    'W': ["##....##", "##....##", "##....##", "##....##", "##....##", "##.##.##", "########", "###..###", "##....##"],
    'X': ["##...##", "##...##", ".##.##.", "..###..", "..###..", "..###..", ".##.##.", "##...##", "##...##"],
    'Y': ["##..##", "##..##", "##..##", ".####.", "..##..", "..##..", "..##..", "..##..", "..##.."],
    'Z': ["######", "....##", "....##", "...##.", "..##..", ".##...", "##....", "##....", "######"],
    '0': [".######.", "##....##", "##...###", "##..####", "##.##.##", "####..##", "###...##", "##....##", ".######."],
    '1': [".##.", "###.", ".##.", ".##.", ".##.", ".##.", ".##.", ".##.", "####"],
    '-': ["", "", "", "", "######"],
    '.': ["", "", "", "", "", "", "", "##", "##"],
    ',': ["", "", "", "", "", "", "", ".##", ".##", "##."],
    '!': ["##", "##", "##", "##", "##", "##", "", "##", "##"],
    ':': ["", "", "##", "##", "", "", "", "##", "##"],
    ';': ["", "", ".##", ".##", "", "", "", ".##", ".##", "##."],
    '?': [".#####.", "##...##", ".....##", "....##.", "...##..", "...##..", "", "...##..", "...##.."],
    '@': [".######.", "##....##", "##.#####", "##.##.##", "##.##.##", "##.#####", "##......", "##....##", ".######."],
    # Three cells no character reaches: an apostrophe, a slash and a plus.
    'apostrophe': ["##", "##", ".#"],
    'slash': [".....##", ".....##", "....##.", "...##..", "..##...", ".##....", "##.....", "##.....", "#......"],
    'plus': ["", "", "..##..", "..##..", "######", "..##..", "..##..", "", ""],
}
# Where each glyph's cell lies on the sheet: (sheet row, column).
CELLS = {c: (0, 9 * (ord(c) - ord('A'))) for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}
CELLS.update({'apostrophe': (0, 234), 'slash': (0, 243), 'plus': (0, 252), ':': (0, 261), ';': (0, 270),
              '.': (0, 279), ',': (0, 288), '!': (0, 297), '?': (0, 306),
              '0': (13, 0), '1': (13, 9), '-': (13, 18), '@': (13, 27)})
# The advances of the glyph table, which the glyphs' widths must leave room for.
ADVANCE = {c: 8 for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}
ADVANCE.update({'I': 4, 'M': 9, 'N': 9, 'O': 9, 'Q': 9, 'W': 9, 'R': 7, 'Y': 7, 'Z': 7, '!': 5, '"': 0,
                ',': 5, '-': 7, '.': 4, '0': 9, '1': 5, ':': 4, ';': 5, '?': 0, '@': 10, ' ': 9})
INK = 9


def font_sheet():
    sheet = np.zeros((24, 320), np.uint8)
    for name, rows in GLYPHS.items():
        row0, col0 = CELLS[name]
        width = max(len(r) for r in rows)
        assert width <= 8 and len(rows) <= 10, name
        if name in ADVANCE and ADVANCE[name] > 0:
            # One clear column at least between neighbours, as the advances were chosen for.
            assert width < ADVANCE[name] or (ADVANCE[name] >= 8 and width <= ADVANCE[name] - 1), name
        for r, line in enumerate(rows):
            for k, ch in enumerate(line):
                if ch == '#':
                    sheet[row0 + 1 + r, col0 + k] = INK
    return sheet


PAGES = [
    ["VORN BY QUILLMOSS", '"' * 30, "C O D I N G", "SKELM", "VOSKAR", "JANTIX DE VOLL"],
    ["MUSIC", "MAUVEL", '"' * 28, "GRAPHICS", "OSSEL", "BRIMLO"],
    ["GREETINGS TO", '"' * 28, "NIMBUSKRAFT, WHEYSTONE, VEXAHEDRA,", "OCHRE LANTERN, HOLLOW FERN,",
     "CINDERQUAY, KELPFORGE, MOTHGLASS,", "GLIMWEAVE, EMBERTOAD, SALTMARROW,"],
    ["BRASS OTTER, ZINC ORCHARD,", "BRACKENHALL, COBALT LARK,", "AND ALL WE FORGOT.", '"' * 30, " " * 14, " " * 14],
]
# Two more lines of spaces after the shown ones; the writer never reaches them.
SPARE = [" " * 14, " " * 14]
# Glyph retraces the four pages are meant to take.
PAGE_RETRACES = [74, 58, 157, 91]


def credits_text():
    lines = [line for page in PAGES for line in page] + SPARE
    assert len(lines) == 26
    records = []
    for line in lines:
        assert len(line) <= 35 and all(c == ' ' or 0x21 <= ord(c) <= 0x5B for c in line), line
        width = sum(ADVANCE[c] for c in line)
        assert width <= 281, (line, width)
        record = line + 'q'
        record += ' ' * (39 - len(record)) + 'w'
        assert len(record) == 40
        records.append(record)
    for page, want in zip(PAGES, PAGE_RETRACES):
        assert sum(c != ' ' for line in page for c in line) == want, page
    return '\n'.join(records) + '\n'


def main():
    save_swatch('plasma_b_palette.png', gradient_palette(PLASMA_B_KEYS))
    save_swatch('plasma_c_palette.png', gradient_palette(PLASMA_C_KEYS))
    save_swatch('shaded_cube_palette.png', shaded_cube_palette())

    background = Image.fromarray(credits_background(), 'P')
    background.putpalette(to_png_palette(credits_palette()))
    background.save(ASSETS + 'credits_background.png')

    font = Image.fromarray(font_sheet(), 'P')
    font_palette = np.zeros((256, 3), int)
    font_palette[INK] = (63, 63, 63)
    font.putpalette(to_png_palette(font_palette))
    font.save(ASSETS + 'credits_font.png')

    with open(ASSETS + 'credits_text.txt', 'w', newline='\n') as f:
        f.write(credits_text())


if __name__ == '__main__':
    main()
