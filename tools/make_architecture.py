#!/usr/bin/python3
"""Draws the rooms of the source tree and the arrows between them, from the #include lines
themselves, so that the picture in docs/ARCHITECTURE.md cannot drift from the code:

    python3 tools/make_architecture.py            # writes docs/architecture.dot and .svg

A room is a folder (demo/music, pc, host/render ...); an arrow A -> B says some file in A includes a
header of B, labelled with how many include lines do. An arrow that runs against the layers (the
machine into the demo or a host, the demo into anything of the machine but pc/ops.h and the plain
types it brings) is drawn red, and the script exits 1 for it. Needs graphviz's `dot` for the SVG."""
import collections
import os
import re
import shutil
import subprocess
import sys

PRODUCT = ('demo', 'pc', 'host', 'web')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# What the demo may see of the machine.
DEMO_MAY_INCLUDE = re.compile(r'^pc/(ops|ops_types|plain_types|regs)\.h$')


def room_of(path):
    parts = path.split('/')
    if parts[0] in ('demo', 'host') and len(parts) > 2:
        return '/'.join(parts[:2])
    if parts[0] == 'pc' and len(parts) > 2:
        return '/'.join(parts[:2])
    return parts[0]


def sources(root):
    for top in PRODUCT:
        for folder, _, files in os.walk(os.path.join(root, top)):
            if 'node_modules' in folder or '/test' in folder:
                continue
            for name in files:
                if name.endswith(('.h', '.cpp')):
                    yield os.path.relpath(os.path.join(folder, name), root)


def against_the_layers(src, header):
    layer, target = src.split('/')[0], header.split('/')[0]
    if layer == 'pc':
        return target in ('demo', 'host', 'web')
    if layer == 'demo':
        return target in ('host', 'web') or (target == 'pc' and not DEMO_MAY_INCLUDE.match(header))
    return False


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    edges = collections.Counter()
    wrong = []
    rooms = set()
    for src in sources(root):
        rooms.add(room_of(src))
        with open(os.path.join(root, src), encoding='utf-8') as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m or m.group(1).split('/')[0] not in PRODUCT:
                    continue
                header = m.group(1)
                a, b = room_of(src), room_of(header)
                if against_the_layers(src, header):
                    wrong.append(f'{src} includes {header}')
                if a != b:
                    edges[(a, b)] += 1
    colours = {'demo': '#e8f0ff', 'pc': '#eaf7e8', 'host': '#fff3e0', 'web': '#f6e8f7'}
    lines = ['digraph rooms {', '  rankdir=TB; newrank=true; node [shape=box, style="rounded,filled", '
             'fontname="Helvetica", fontsize=11]; edge [fontname="Helvetica", fontsize=9, color="#555555"];']
    for layer in PRODUCT:
        members = sorted(r for r in rooms if r.split('/')[0] == layer)
        lines.append(f'  subgraph cluster_{layer} {{ label="{layer}/"; fontname="Helvetica-Bold"; '
                     f'style=filled; color="#dddddd"; fillcolor="{colours[layer]}";')
        for r in members:
            lines.append(f'    "{r}" [label="{r}", fillcolor=white];')
        lines.append('  }')
    for (a, b), n in sorted(edges.items()):
        bad = any(w.startswith(a + '/') and (' ' + b + '/') in (' ' + w.split(' includes ')[1]) for w in wrong)
        colour = ', color=red, fontcolor=red' if bad else ''
        lines.append(f'  "{a}" -> "{b}" [label="{n}"{colour}];')
    lines.append('}')
    docs = os.path.join(root, 'docs')
    with open(os.path.join(docs, 'architecture.dot'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    if shutil.which('dot'):
        subprocess.run(['dot', '-Tsvg', '-o', os.path.join(docs, 'architecture.svg'),
                        os.path.join(docs, 'architecture.dot')], check=True)
    else:
        print('make_architecture: no `dot` (apt-get install graphviz): wrote only the .dot', file=sys.stderr)
    for w in wrong:
        print('against the layers:', w, file=sys.stderr)
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
