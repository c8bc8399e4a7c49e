#!/usr/bin/python3
"""Builds the first plasma's palette: entry 0 black, 1..255 one smooth gradient from a lilac grey
through rose to a warm amber at 136 and back, nearly symmetric about entry 136.

Writes demo/assets/plasma_a_palette.png: a 16x16 indexed swatch whose pixel i shows entry i; its PNG
palette holds the DAC colours (6-bit values scaled to 8 bits). Run from the project root."""
import numpy as np
from PIL import Image

# Key colours (DAC units, 0..63) the gradient passes through.
KEYS = [(1, (43, 36, 44)), (34, (46, 33, 43)), (68, (49, 29, 38)), (101, (52, 25, 27)),
        (136, (55, 30, 21)), (170, (51, 26, 29)), (204, (48, 30, 40)), (238, (45, 34, 44)),
        (255, (43, 36, 44))]


def catmull_rom(keys, x):
    """Centripetal-free uniform Catmull-Rom through (index, value) keys, evaluated at index x."""
    xs = [k[0] for k in keys]
    i = max(0, min(len(keys) - 2, np.searchsorted(xs, x, side='right') - 1))
    p = [np.array(keys[max(0, min(len(keys) - 1, j))][1], float) for j in (i - 1, i, i + 1, i + 2)]
    t = (x - xs[i]) / (xs[i + 1] - xs[i])
    return 0.5 * ((2 * p[1]) + (-p[0] + p[2]) * t + (2 * p[0] - 5 * p[1] + 4 * p[2] - p[3]) * t * t +
                  (-p[0] + 3 * p[1] - 3 * p[2] + p[3]) * t ** 3)


def main():
    dac = np.zeros((256, 3), int)
    for i in range(1, 256):
        dac[i] = np.clip(np.rint(catmull_rom(KEYS, i)), 0, 63)
    for index, colour in KEYS:
        assert tuple(dac[index]) == colour, (index, dac[index], colour)
    img = Image.new('P', (16, 16))
    img.putdata(list(range(256)))
    img.putpalette([int(round(c * 255 / 63)) for c in dac.flatten()])
    img.save('demo/assets/plasma_a_palette.png')


if __name__ == '__main__':
    main()
