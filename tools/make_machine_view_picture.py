#!/usr/bin/python3
"""Renders the whole demo headless with the machine's view and keeps one of its frames for the README:
docs/frames/machine_view.png, the texture cube's page flipping beside the machine's state.

    python3 tools/make_machine_view_picture.py [--vorn build/vorn] [--mode WIDTH HEIGHT] [--offset N]

Run from the project root after a build. The frame is picked by the display mode runs of the
summary (the first 320x240 run, N frames in), so it follows the part when its length changes."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

OUT = 'docs/frames/machine_view.png'


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--vorn', default='build/vorn')
    ap.add_argument('--mode', nargs=2, type=int, default=[320, 240], metavar=('WIDTH', 'HEIGHT'),
                    help='the display mode whose first run the frame is taken from')
    ap.add_argument('--offset', type=int, default=40, help='frames into that run')
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        summary = os.path.join(tmp, 'run.json')
        subprocess.run([args.vorn, 'render', '--port', '2', '-q', '--inspector', '--frames', tmp,
                        '--summary', summary], check=True)
        frames = json.load(open(summary))['frames']
        starts = [i for i, f in enumerate(frames)
                  if (f['width'], f['height']) == tuple(args.mode)
                  and (i == 0 or (frames[i - 1]['width'], frames[i - 1]['height']) != tuple(args.mode))]
        if not starts:
            sys.exit(f'no {args.mode[0]}x{args.mode[1]} frames in the run')
        index = min(len(frames) - 1, starts[0] + args.offset)
        image = Image.open(os.path.join(tmp, '%06d.png' % index)).convert('RGB')
        os.makedirs(os.path.dirname(OUT), exist_ok=True)
        image.save(OUT, optimize=True)
        print(f'{OUT}: frame {index} at {frames[index]["t_ns"] / 1e9:.3f} s, {image.width}x{image.height}')


if __name__ == '__main__':
    main()
