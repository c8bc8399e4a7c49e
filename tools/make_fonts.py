#!/usr/bin/env python3
"""Draws the machine's two character sets and writes pc/fonts.cpp.

Every glyph below is drawn by hand in this file ('#' = lit pixel, '.' = dark); the box-drawing set
is generated from line geometry so that lines of both weights meet exactly at the cell edges.

    python3 tools/make_fonts.py                  # rewrite pc/fonts.cpp
    python3 tools/make_fonts.py --preview /tmp   # also write PNG previews there (needs Pillow)

The output depends on nothing but this file, so running it twice gives the same bytes.
"""

import argparse
import os
import sys
import unicodedata

# ---------------------------------------------------------------------------------------------
# Glyph art. "@X top" starts a glyph: X is the character itself or a hex code (0x..), top is the
# cell row of the first art row. Rows are up to 8 pixels wide, bit 7 = leftmost. Cells are
# blank wherever no art is given.
#
# 8x16 metrics: capitals and digits rows 2..11, lowercase x-height rows 5..11, descenders to
# row 14, row 15 and column 7 left dark so text never touches the cursor or its neighbour.
# ---------------------------------------------------------------------------------------------

ART_8X16 = r"""
@! 2
..##...
.####..
.####..
.####..
..##...
..##...
..##...
.......
..##...
..##...
@" 2
##..##.
##..##.
##..##.
.#..#..
@# 3
.##.##.
.##.##.
#######
.##.##.
.##.##.
.##.##.
#######
.##.##.
.##.##.
@$ 1
..##...
..##...
.#####.
##...##
##.....
.####..
...###.
.....##
##...##
.#####.
..##...
..##...
@% 4
##....#
##...##
....##.
...##..
..##...
.##....
##...##
#....##
@& 2
..###..
.##.##.
.##.##.
..###..
.###...
##.##.#
##..###
##...##
##..###
.###.##
@' 2
..##...
..##...
.##....
@( 2
....##.
...##..
..##...
.##....
.##....
.##....
.##....
..##...
...##..
....##.
@) 2
.##....
..##...
...##..
....##.
....##.
....##.
....##.
...##..
..##...
.##....
@* 5
.##.##.
..###..
#######
..###..
.##.##.
@+ 5
..##...
..##...
######.
..##...
..##...
@, 10
..##...
..##...
.##....
@- 7
######.
@. 10
..##...
..##...
@/ 2
.....##
.....##
....##.
....##.
...##..
..##...
.##....
.##....
##.....
##.....
@0 2
.#####.
##...##
##...##
##..###
##.#.##
##.#.##
###..##
##...##
##...##
.#####.
@1 2
..##...
.###...
####...
..##...
..##...
..##...
..##...
..##...
..##...
######.
@2 2
.#####.
##...##
.....##
....##.
...##..
..##...
.##....
##.....
##.....
#######
@3 2
.#####.
##...##
.....##
.....##
..####.
.....##
.....##
.....##
##...##
.#####.
@4 2
....##.
...###.
..####.
.##.##.
##..##.
##..##.
#######
....##.
....##.
....##.
@5 2
#######
##.....
##.....
##.....
######.
.....##
.....##
.....##
##...##
.#####.
@6 2
..####.
.##....
##.....
##.....
######.
##...##
##...##
##...##
##...##
.#####.
@7 2
#######
##...##
.....##
....##.
...##..
..##...
..##...
..##...
..##...
..##...
@8 2
.#####.
##...##
##...##
##...##
.#####.
##...##
##...##
##...##
##...##
.#####.
@9 2
.#####.
##...##
##...##
##...##
##...##
.######
.....##
.....##
....##.
.####..
@: 5
..##...
..##...
.......
.......
.......
..##...
..##...
@; 5
..##...
..##...
.......
.......
.......
..##...
..##...
.##....
@< 3
....##.
...##..
..##...
.##....
##.....
.##....
..##...
...##..
....##.
@= 6
######.
.......
######.
@> 3
.##....
..##...
...##..
....##.
.....##
....##.
...##..
..##...
.##....
@? 2
.#####.
##...##
##...##
....##.
...##..
..##...
..##...
.......
..##...
..##...
@@ 2
.#####.
##...##
##...##
##.####
##.####
##.####
##.###.
##.....
##.....
.######
@A 2
..###..
.##.##.
##...##
##...##
##...##
#######
##...##
##...##
##...##
##...##
@B 2
######.
##...##
##...##
##...##
######.
##...##
##...##
##...##
##...##
######.
@C 2
.#####.
##...##
##.....
##.....
##.....
##.....
##.....
##.....
##...##
.#####.
@D 2
#####..
##..##.
##...##
##...##
##...##
##...##
##...##
##...##
##..##.
#####..
@E 2
#######
##.....
##.....
##.....
######.
##.....
##.....
##.....
##.....
#######
@F 2
#######
##.....
##.....
##.....
######.
##.....
##.....
##.....
##.....
##.....
@G 2
.#####.
##...##
##.....
##.....
##.....
##.####
##...##
##...##
##...##
.######
@H 2
##...##
##...##
##...##
##...##
#######
##...##
##...##
##...##
##...##
##...##
@I 2
.####..
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
.####..
@J 2
...####
.....##
.....##
.....##
.....##
.....##
##...##
##...##
##...##
.#####.
@K 2
##...##
##...##
##..##.
##.##..
####...
####...
##.##..
##..##.
##...##
##...##
@L 2
##.....
##.....
##.....
##.....
##.....
##.....
##.....
##.....
##.....
#######
@M 2
##...##
###.###
#######
##.#.##
##...##
##...##
##...##
##...##
##...##
##...##
@N 2
##...##
##...##
###..##
###..##
####.##
##.####
##..###
##..###
##...##
##...##
@O 2
.#####.
##...##
##...##
##...##
##...##
##...##
##...##
##...##
##...##
.#####.
@P 2
######.
##...##
##...##
##...##
######.
##.....
##.....
##.....
##.....
##.....
@Q 2
.#####.
##...##
##...##
##...##
##...##
##...##
##...##
##.#.##
##..##.
.###.##
.......
.......
@R 2
######.
##...##
##...##
##...##
######.
##.##..
##..##.
##..##.
##...##
##...##
@S 2
.#####.
##...##
##.....
##.....
.#####.
.....##
.....##
.....##
##...##
.#####.
@T 2
######.
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
@U 2
##...##
##...##
##...##
##...##
##...##
##...##
##...##
##...##
##...##
.#####.
@V 2
##...##
##...##
##...##
##...##
##...##
##...##
##...##
.##.##.
..###..
...#...
@W 2
##...##
##...##
##...##
##...##
##...##
##.#.##
##.#.##
#######
###.###
##...##
@X 2
##...##
##...##
.##.##.
.##.##.
..###..
..###..
.##.##.
.##.##.
##...##
##...##
@Y 2
##..##.
##..##.
##..##.
##..##.
.####..
..##...
..##...
..##...
..##...
..##...
@Z 2
#######
.....##
....##.
....##.
...##..
..##...
.##....
.##....
##.....
#######
@[ 2
.####..
.##....
.##....
.##....
.##....
.##....
.##....
.##....
.##....
.####..
@\ 2
##.....
##.....
.##....
.##....
..##...
...##..
....##.
....##.
.....##
.....##
@] 2
.####..
...##..
...##..
...##..
...##..
...##..
...##..
...##..
...##..
.####..
@^ 1
...#...
..###..
.##.##.
##...##
@_ 14
########
@` 2
.##....
..##...
...##..
@a 5
.#####.
.....##
.######
##...##
##...##
##...##
.######
@b 2
##.....
##.....
##.....
######.
##...##
##...##
##...##
##...##
##...##
######.
@c 5
.#####.
##...##
##.....
##.....
##.....
##...##
.#####.
@d 2
.....##
.....##
.....##
.######
##...##
##...##
##...##
##...##
##...##
.######
@e 5
.#####.
##...##
##...##
#######
##.....
##...##
.#####.
@f 2
...###.
..##.##
..##...
######.
..##...
..##...
..##...
..##...
..##...
..##...
@g 5
.######
##...##
##...##
##...##
##...##
##...##
.######
.....##
##...##
.#####.
@h 2
##.....
##.....
##.....
##.###.
###..##
##...##
##...##
##...##
##...##
##...##
@i 3
..##...
.......
.###...
..##...
..##...
..##...
..##...
..##...
.####..
@j 3
....##.
.......
...###.
....##.
....##.
....##.
....##.
....##.
....##.
....##.
##..##.
.####..
@k 2
##.....
##.....
##.....
##...##
##..##.
##.##..
####...
##.##..
##..##.
##...##
@l 2
.###...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
.####..
@m 5
###.##.
##.#.##
##.#.##
##.#.##
##.#.##
##.#.##
##...##
@n 5
##.###.
###..##
##...##
##...##
##...##
##...##
##...##
@o 5
.#####.
##...##
##...##
##...##
##...##
##...##
.#####.
@p 5
######.
##...##
##...##
##...##
##...##
##...##
######.
##.....
##.....
##.....
@q 5
.######
##...##
##...##
##...##
##...##
##...##
.######
.....##
.....##
.....##
@r 5
##.###.
###..##
##.....
##.....
##.....
##.....
##.....
@s 5
.#####.
##...##
.##....
..###..
....##.
##...##
.#####.
@t 3
..##...
..##...
######.
..##...
..##...
..##...
..##...
..##.##
...###.
@u 5
##...##
##...##
##...##
##...##
##...##
##...##
.######
@v 5
##...##
##...##
##...##
##...##
.##.##.
..###..
...#...
@w 5
##...##
##...##
##.#.##
##.#.##
##.#.##
#######
.##.##.
@x 5
##...##
##...##
.##.##.
..###..
.##.##.
##...##
##...##
@y 5
##...##
##...##
##...##
##...##
##...##
##...##
.######
.....##
##...##
.#####.
@z 5
#######
.....##
....##.
...##..
..##...
.##....
#######
@{ 2
....###
...##..
...##..
...##..
.###...
...##..
...##..
...##..
...##..
....###
@| 2
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
@} 2
###....
..##...
..##...
..##...
...###.
..##...
..##...
..##...
..##...
###....
@~ 2
.###.##
##.###.
; A few symbols from the rest of the code page: arrows, suits, signs.
@0x03 4
.##.##.
#######
#######
#######
.#####.
..###..
...#...
@0x04 4
...#...
..###..
.#####.
#######
.#####.
..###..
...#...
@0x07 6
..##...
.####..
.####..
..##...
@0x10 4
#......
###....
#####..
#######
#####..
###....
#......
@0x11 4
......#
....###
..#####
#######
..#####
....###
......#
@0x18 3
..##...
.####..
######.
..##...
..##...
..##...
..##...
..##...
..##...
@0x19 3
..##...
..##...
..##...
..##...
..##...
..##...
######.
.####..
..##...
@0x1A 5
....#..
....##.
#######
....##.
....#..
@0x1B 5
..#....
.##....
#######
.##....
..#....
@0x1E 6
...#...
..###..
.#####.
#######
@0x1F 6
#######
.#####.
..###..
...#...
@0x7F 5
...#...
..###..
.##.##.
##...##
##...##
##...##
#######
@0x9C 2
..###..
.##.##.
.##..#.
.##....
####...
.##....
.##....
.##....
###..##
######.
@0xA8 2
..##...
..##...
.......
..##...
..##...
.##....
##.....
##...##
##...##
.#####.
@0xAD 2
..##...
..##...
.......
..##...
..##...
..##...
.####..
.####..
.####..
..##...
@0xAE 5
..##.##
.##.##.
##.##..
.##.##.
..##.##
@0xAF 5
##.##..
.##.##.
..##.##
.##.##.
##.##..
@0xE1 2
.####..
##..##.
##..##.
##.##..
##.###.
##...##
##...##
##...##
##...##
##.###.
@0xE6 5
##...##
##...##
##...##
##...##
##...##
##...##
#######
##.....
##.....
@0xF1 4
..##...
..##...
######.
..##...
..##...
.......
######.
@0xF8 2
..###..
.##.##.
.##.##.
..###..
@0xF9 7
..##...
..##...
@0xFA 7
..##...
@0xFD 2
.###...
#..##..
..##...
.##....
#####..
"""

# 8x8 metrics: capitals and digits rows 0..6, lowercase x-height rows 2..6, descenders in row 7
# (letters with descenders sit one row higher so the tail fits).
ART_8X8 = r"""
@! 0
..##...
.####..
.####..
..##...
..##...
.......
..##...
@" 0
##..##.
##..##.
.#..#..
@# 0
.##.##.
.##.##.
#######
.##.##.
#######
.##.##.
.##.##.
@$ 0
..##...
.#####.
##.....
.####..
....##.
#####..
..##...
@% 0
##....#
##...##
....##.
...##..
..##...
.##..##
##...##
@& 0
..###..
.##.##.
..###..
.###.##
##.###.
##..##.
.###.##
@' 0
..##...
..##...
.##....
@( 0
...##..
..##...
.##....
.##....
.##....
..##...
...##..
@) 0
.##....
..##...
...##..
...##..
...##..
..##...
.##....
@* 1
.##.##.
..###..
#######
..###..
.##.##.
@+ 1
..##...
..##...
######.
..##...
..##...
@, 5
..##...
..##...
.##....
@- 3
######.
@. 5
..##...
..##...
@/ 0
.....##
....##.
...##..
..##...
.##....
##.....
#......
@0 0
.#####.
##...##
##..###
##.#.##
###..##
##...##
.#####.
@1 0
..##...
.###...
..##...
..##...
..##...
..##...
######.
@2 0
.#####.
##...##
.....##
...###.
.###...
##.....
#######
@3 0
.#####.
##...##
.....##
..####.
.....##
##...##
.#####.
@4 0
...###.
..####.
.##.##.
##..##.
#######
....##.
....##.
@5 0
#######
##.....
######.
.....##
.....##
##...##
.#####.
@6 0
..####.
.##....
##.....
######.
##...##
##...##
.#####.
@7 0
#######
##...##
....##.
...##..
..##...
..##...
..##...
@8 0
.#####.
##...##
##...##
.#####.
##...##
##...##
.#####.
@9 0
.#####.
##...##
##...##
.######
.....##
....##.
.####..
@: 1
..##...
..##...
.......
.......
..##...
..##...
@; 1
..##...
..##...
.......
.......
..##...
..##...
.##....
@< 0
...##..
..##...
.##....
##.....
.##....
..##...
...##..
@= 2
######.
.......
######.
@> 0
.##....
..##...
...##..
....##.
...##..
..##...
.##....
@? 0
.#####.
##...##
.....##
...###.
..##...
.......
..##...
@@ 0
.#####.
##...##
##.####
##.####
##.###.
##.....
.#####.
@A 0
..###..
.##.##.
##...##
##...##
#######
##...##
##...##
@B 0
######.
##...##
##...##
######.
##...##
##...##
######.
@C 0
.#####.
##...##
##.....
##.....
##.....
##...##
.#####.
@D 0
#####..
##..##.
##...##
##...##
##...##
##..##.
#####..
@E 0
#######
##.....
##.....
######.
##.....
##.....
#######
@F 0
#######
##.....
##.....
######.
##.....
##.....
##.....
@G 0
.#####.
##...##
##.....
##.####
##...##
##...##
.######
@H 0
##...##
##...##
##...##
#######
##...##
##...##
##...##
@I 0
.####..
..##...
..##...
..##...
..##...
..##...
.####..
@J 0
...####
.....##
.....##
.....##
##...##
##...##
.#####.
@K 0
##...##
##..##.
##.##..
####...
##.##..
##..##.
##...##
@L 0
##.....
##.....
##.....
##.....
##.....
##.....
#######
@M 0
##...##
###.###
#######
##.#.##
##...##
##...##
##...##
@N 0
##...##
###..##
####.##
##.####
##..###
##...##
##...##
@O 0
.#####.
##...##
##...##
##...##
##...##
##...##
.#####.
@P 0
######.
##...##
##...##
######.
##.....
##.....
##.....
@Q 0
.#####.
##...##
##...##
##...##
##.#.##
##..##.
.###.##
@R 0
######.
##...##
##...##
######.
##.##..
##..##.
##...##
@S 0
.#####.
##...##
##.....
.#####.
.....##
##...##
.#####.
@T 0
######.
..##...
..##...
..##...
..##...
..##...
..##...
@U 0
##...##
##...##
##...##
##...##
##...##
##...##
.#####.
@V 0
##...##
##...##
##...##
##...##
.##.##.
..###..
...#...
@W 0
##...##
##...##
##...##
##.#.##
#######
###.###
##...##
@X 0
##...##
##...##
.##.##.
..###..
.##.##.
##...##
##...##
@Y 0
##..##.
##..##.
##..##.
.####..
..##...
..##...
..##...
@Z 0
#######
.....##
....##.
...##..
..##...
.##....
#######
@[ 0
.####..
.##....
.##....
.##....
.##....
.##....
.####..
@\ 0
##.....
.##....
..##...
...##..
....##.
.....##
......#
@] 0
.####..
...##..
...##..
...##..
...##..
...##..
.####..
@^ 0
...#...
..###..
.##.##.
##...##
@_ 7
########
@` 0
.##....
..##...
...##..
@a 2
.#####.
.....##
.######
##...##
.######
@b 0
##.....
##.....
######.
##...##
##...##
##...##
######.
@c 2
.#####.
##...##
##.....
##...##
.#####.
@d 0
.....##
.....##
.######
##...##
##...##
##...##
.######
@e 2
.#####.
##...##
#######
##.....
.#####.
@f 0
...###.
..##...
######.
..##...
..##...
..##...
..##...
@g 2
.######
##...##
##...##
.######
.....##
######.
@h 0
##.....
##.....
##.###.
###..##
##...##
##...##
##...##
@i 0
..##...
.......
.###...
..##...
..##...
..##...
.####..
@j 0
....##.
.......
...###.
....##.
....##.
....##.
##..##.
.####..
@k 0
##.....
##.....
##..##.
##.##..
####...
##.##..
##..##.
@l 0
.###...
..##...
..##...
..##...
..##...
..##...
.####..
@m 2
###.##.
##.#.##
##.#.##
##.#.##
##...##
@n 2
##.###.
###..##
##...##
##...##
##...##
@o 2
.#####.
##...##
##...##
##...##
.#####.
@p 2
######.
##...##
##...##
######.
##.....
##.....
@q 2
.######
##...##
##...##
.######
.....##
.....##
@r 2
##.###.
###..##
##.....
##.....
##.....
@s 2
.######
##.....
.#####.
.....##
######.
@t 0
..##...
..##...
######.
..##...
..##...
..##.##
...###.
@u 2
##...##
##...##
##...##
##...##
.######
@v 2
##...##
##...##
##...##
.##.##.
..###..
@w 2
##...##
##.#.##
##.#.##
#######
.##.##.
@x 2
##...##
.##.##.
..###..
.##.##.
##...##
@y 2
##...##
##...##
##...##
.######
.....##
######.
@z 2
#######
....##.
..###..
.##....
#######
@{ 0
....###
...##..
...##..
.###...
...##..
...##..
....###
@| 0
..##...
..##...
..##...
..##...
..##...
..##...
..##...
..##...
@} 0
###....
..##...
..##...
...###.
..##...
..##...
###....
@~ 0
.###.##
##.###.
; A few symbols from the rest of the code page: arrows, suits, signs.
@0x03 0
.##.##.
#######
#######
#######
.#####.
..###..
...#...
@0x04 0
...#...
..###..
.#####.
#######
.#####.
..###..
...#...
@0x07 2
..##...
.####..
.####..
..##...
@0x10 0
#......
###....
#####..
#######
#####..
###....
#......
@0x11 0
......#
....###
..#####
#######
..#####
....###
......#
@0x18 0
..##...
.####..
######.
..##...
..##...
..##...
..##...
@0x19 0
..##...
..##...
..##...
..##...
######.
.####..
..##...
@0x1A 1
....#..
....##.
#######
....##.
....#..
@0x1B 1
..#....
.##....
#######
.##....
..#....
@0x1E 2
...#...
..###..
.#####.
#######
@0x1F 2
#######
.#####.
..###..
...#...
@0x7F 1
...#...
..###..
.##.##.
##...##
##...##
#######
@0x9C 0
..###..
.##.##.
.##....
####...
.##....
###..##
######.
@0xA8 0
..##...
.......
..##...
.###...
##.....
##...##
.#####.
@0xAD 0
..##...
.......
..##...
..##...
.####..
.####..
..##...
@0xAE 1
..##.##
.##.##.
##.##..
.##.##.
..##.##
@0xAF 1
##.##..
.##.##.
..##.##
.##.##.
##.##..
@0xE1 0
.####..
##..##.
##.##..
##.###.
##...##
##...##
##.###.
##.....
@0xE6 2
##...##
##...##
##...##
##...##
#######
##.....
@0xF1 0
..##...
..##...
######.
..##...
..##...
.......
######.
@0xF8 0
..###..
.##.##.
..###..
@0xF9 3
..##...
..##...
@0xFA 3
..##...
@0xFD 0
.###...
...##..
..##...
.####..
"""


def parse_art(text, height):
    """Returns {code: [row bytes]} from the art notation."""
    glyphs = {}
    code = None
    rows = []
    top = 0

    def flush():
        if code is None:
            return
        if code in glyphs:
            sys.exit(f"glyph 0x{code:02X} drawn twice")
        if top + len(rows) > height:
            sys.exit(f"glyph 0x{code:02X} runs past row {height - 1}")
        cell = [0] * height
        for i, bits in enumerate(rows):
            cell[top + i] = bits
        glyphs[code] = cell

    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("@"):
            flush()
            token, first = line[1:].split()
            code = ord(token) if len(token) == 1 else int(token, 16)
            top = int(first)
            rows = []
            continue
        if len(line) > 8 or set(line) - set("#."):
            sys.exit(f"bad art row {line!r} in glyph 0x{code:02X}")
        rows.append(sum(0x80 >> i for i, ch in enumerate(line) if ch == "#"))
    flush()
    return glyphs


# ---------------------------------------------------------------------------------------------
# Box drawing. Each character is (up, down, left, right), 0 = no arm, 1 = single, 2 = double.
# ---------------------------------------------------------------------------------------------

BOX_ARMS = {
    0xB3: (1, 1, 0, 0), 0xB4: (1, 1, 1, 0), 0xB5: (1, 1, 2, 0), 0xB6: (2, 2, 1, 0),
    0xB7: (0, 2, 1, 0), 0xB8: (0, 1, 2, 0), 0xB9: (2, 2, 2, 0), 0xBA: (2, 2, 0, 0),
    0xBB: (0, 2, 2, 0), 0xBC: (2, 0, 2, 0), 0xBD: (2, 0, 1, 0), 0xBE: (1, 0, 2, 0),
    0xBF: (0, 1, 1, 0), 0xC0: (1, 0, 0, 1), 0xC1: (1, 0, 1, 1), 0xC2: (0, 1, 1, 1),
    0xC3: (1, 1, 0, 1), 0xC4: (0, 0, 1, 1), 0xC5: (1, 1, 1, 1), 0xC6: (1, 1, 0, 2),
    0xC7: (2, 2, 0, 1), 0xC8: (2, 0, 0, 2), 0xC9: (0, 2, 0, 2), 0xCA: (2, 0, 2, 2),
    0xCB: (0, 2, 2, 2), 0xCC: (2, 2, 0, 2), 0xCD: (0, 0, 2, 2), 0xCE: (2, 2, 2, 2),
    0xCF: (1, 0, 2, 2), 0xD0: (2, 0, 1, 1), 0xD1: (0, 1, 2, 2), 0xD2: (0, 2, 1, 1),
    0xD3: (2, 0, 0, 1), 0xD4: (1, 0, 0, 2), 0xD5: (0, 1, 0, 2), 0xD6: (0, 2, 0, 1),
    0xD7: (2, 2, 1, 1), 0xD8: (1, 1, 2, 2), 0xD9: (1, 0, 1, 0), 0xDA: (0, 1, 0, 1),
}

# Stroke positions per cell height: columns of the vertical strokes and rows of the horizontal
# ones, for single (one stroke) and double (two strokes) lines.
BOX_GEOMETRY = {
    16: {"v": {1: [[3, 4]], 2: [[1, 2], [5, 6]]}, "h": {1: [[7]], 2: [[6], [8]]}},
    8: {"v": {1: [[3, 4]], 2: [[1, 2], [5, 6]]}, "h": {1: [[3]], 2: [[2], [4]]}},
}


def box_glyph(height, arms):
    """Draws one box character.

    Each arm runs from its cell edge into the crossing. How far it runs decides the joint:
    a single stroke crosses straight through when the arm continues on the far side, otherwise
    it stops at the near stroke of a continuing perpendicular line or reaches across to the far
    stroke of a line that turns here. A stroke of a double line turns into the matching inner
    stroke when there is an arm on its own side, runs on when the line continues, and otherwise
    meets the outer stroke of the perpendicular arm to close the corner.
    """
    up, down, left, right = arms
    geo = BOX_GEOMETRY[height]
    width = 8
    pix = [[False] * width for _ in range(height)]

    def spans(axis, style, from_far_edge, opposite, side_arms, across, continuous):
        """Yields (stroke, lo, hi): the stroke's pixels across the arm and its extent along it.
        axis "v" runs along rows, "h" along columns; from_far_edge means the arm starts at the
        bottom/right edge. across lists the perpendicular line's strokes, top/left first."""
        n = height if axis == "v" else width
        for i, stroke in enumerate(geo[axis][style]):
            if not across:
                mode = "full"
            elif style == 1:
                mode = "full" if opposite else "near" if continuous else "far"
            else:
                mode = "near" if side_arms[i] else "full" if opposite else "far"
            if mode == "full":
                end = 0 if from_far_edge else n - 1
            else:
                first, last = across[0], across[-1]
                near, far = (last, first) if from_far_edge else (first, last)
                target = near if mode == "near" else far
                end = min(target) if from_far_edge else max(target)
            yield stroke, *((end, n - 1) if from_far_edge else (0, end))

    hstrokes = geo["h"][max(left, right)] if left or right else []
    vstrokes = geo["v"][max(up, down)] if up or down else []
    for arm, from_far_edge, opposite in ((up, False, down), (down, True, up)):
        if arm:
            for stroke, lo, hi in spans("v", arm, from_far_edge, opposite, (left, right),
                                        hstrokes, bool(left and right)):
                for y in range(lo, hi + 1):
                    for x in stroke:
                        pix[y][x] = True
    for arm, from_far_edge, opposite in ((left, False, right), (right, True, left)):
        if arm:
            for stroke, lo, hi in spans("h", arm, from_far_edge, opposite, (up, down),
                                        vstrokes, bool(up and down)):
                for x in range(lo, hi + 1):
                    for y in stroke:
                        pix[y][x] = True
    return [sum(0x80 >> x for x in range(width) if pix[y][x]) for y in range(height)]


def check_box_edges(font, height):
    """Every arm must leave its cell as exactly the stroke pattern of its weight, and edges
    without an arm must be dark, so any two box characters placed side by side join."""
    geo = BOX_GEOMETRY[height]

    def expect_cols(style):
        return sorted(x for s in geo["v"][style] for x in s) if style else []

    def expect_rows(style):
        return sorted(y for s in geo["h"][style] for y in s) if style else []

    for code, (up, down, left, right) in BOX_ARMS.items():
        g = font[code]
        top = [x for x in range(8) if g[0] & (0x80 >> x)]
        bottom = [x for x in range(8) if g[height - 1] & (0x80 >> x)]
        lcol = [y for y in range(height) if g[y] & 0x80]
        rcol = [y for y in range(height) if g[y] & 0x01]
        for got, want, name in ((top, expect_cols(up), "top"), (bottom, expect_cols(down), "bottom"),
                                (lcol, expect_rows(left), "left"), (rcol, expect_rows(right), "right")):
            if got != want:
                sys.exit(f"box 0x{code:02X} ({height} rows): {name} edge {got}, want {want}")


def add_blocks(font, height):
    half = height // 2
    # Shades: two-row dither patterns so they tile in both cell heights.
    shades = {0xB0: (0x44, 0x11), 0xB1: (0xAA, 0x55), 0xB2: (0xBB, 0xEE)}
    for code, (even, odd) in shades.items():
        font[code] = [even if y % 2 == 0 else odd for y in range(height)]
    font[0xDB] = [0xFF] * height
    font[0xDC] = [0x00] * half + [0xFF] * half
    font[0xDD] = [0xF0] * height
    font[0xDE] = [0x0F] * height
    font[0xDF] = [0xFF] * half + [0x00] * half
    # Small square, centred on the lowercase body.
    if height == 16:
        font[0xFE] = [0] * 5 + [0x7C] * 6 + [0] * 5
    else:
        font[0xFE] = [0] * 2 + [0x3C] * 4 + [0] * 2
    for code, arms in BOX_ARMS.items():
        font[code] = box_glyph(height, arms)


# ---------------------------------------------------------------------------------------------
# Accented letters, made from the plain letters plus a mark above (or a cedilla below).
# ---------------------------------------------------------------------------------------------

# Marks: (art rows, dark rows kept between mark and letter). The 8x8 ring sits straight on the
# letter so the letter's top closes it.
MARKS = {
    16: {
        "uml": ([".##.##."], 1),
        "acute": (["....##.", "...##.."], 1),
        "grave": ([".##....", "..##..."], 1),
        "circ": (["..###..", ".##.##."], 1),
        "ring": (["..###..", ".##.##.", "..###.."], 1),
        "tilde": ([".###.##", "##.###."], 1),
    },
    8: {
        "uml": ([".##.##."], 1),
        "acute": (["....##.", "...##.."], 1),
        "grave": ([".##....", "..##..."], 1),
        "circ": (["..###..", ".##.##."], 1),
        "ring": (["..###..", "..#.#.."], 0),
        "tilde": ([".###.##", "##.###."], 1),
    },
}

# code: (base letter, mark)
ACCENTED = {
    0x81: ("u", "uml"), 0x82: ("e", "acute"), 0x83: ("a", "circ"), 0x84: ("a", "uml"),
    0x85: ("a", "grave"), 0x86: ("a", "ring"), 0x88: ("e", "circ"), 0x89: ("e", "uml"),
    0x8A: ("e", "grave"), 0x8B: ("i", "uml"), 0x8C: ("i", "circ"), 0x8D: ("i", "grave"),
    0x8E: ("A", "uml"), 0x8F: ("A", "ring"), 0x90: ("E", "acute"), 0x93: ("o", "circ"),
    0x94: ("o", "uml"), 0x95: ("o", "grave"), 0x96: ("u", "circ"), 0x97: ("u", "grave"),
    0x98: ("y", "uml"), 0x99: ("O", "uml"), 0x9A: ("U", "uml"), 0xA0: ("a", "acute"),
    0xA1: ("i", "acute"), 0xA2: ("o", "acute"), 0xA3: ("u", "acute"), 0xA4: ("n", "tilde"),
    0xA5: ("N", "tilde"),
}

# Where a letter's body must get shorter to make room for its mark, the rows to drop (indices
# into the body, capital or x-height part, top first), in the order they go.
SQUEEZE = {
    16: {"A": (3, 6), "E": (2, 7), "O": (2, 7), "U": (2, 5), "N": (1, 7)},
    8: {"A": (1, 3), "E": (1, 5), "O": (1, 5), "U": (1, 2), "N": (0, 6),
        "a": (1,), "e": (1,), "i": (2,), "o": (2,), "u": (0,), "n": (3,), "y": (0,)},
}

METRICS = {  # (capital top, x-height top, baseline row)
    16: (2, 5, 11),
    8: (0, 2, 6),
}


def art_rows(text):
    return [sum(0x80 >> i for i, ch in enumerate(r) if ch == "#") for r in text]


def shift(bits, dx):
    return ((bits >> dx) if dx >= 0 else (bits << -dx)) & 0xFF


def add_accents(font, height):
    cap_top, x_top, baseline = METRICS[height]
    for code, (base, mark) in ACCENTED.items():
        art, gap = MARKS[height][mark]
        dx = -1 if base == "i" else 0  # the i's stem sits half a pixel left of centre
        m = [shift(b, dx) for b in art_rows(art)]
        src = list(font[ord(base)])
        if base == "i":
            src[:x_top] = [0] * x_top  # dotless
        top = cap_top if base.isupper() else x_top
        body = src[top:baseline + 1]
        # Capitals always lose two rows (so all accented capitals match); small letters only
        # when the mark would not fit above them.
        need = 2 if base.isupper() else max(0, len(m) + gap - top)
        drops = SQUEEZE[height].get(base, ())[:need] if need else ()
        if len(drops) < need:
            sys.exit(f"no squeeze rows for {base!r} in the {height}-row font")
        body = [b for i, b in enumerate(body) if i not in drops]
        cell = [0] * height
        body_top = baseline + 1 - len(body)
        cell[body_top:baseline + 1] = body
        cell[baseline + 1:] = src[baseline + 1:]
        mark_top = body_top - gap - len(m)
        if mark_top < 0:  # 8x8 capitals: let a tall mark rest on the letter
            mark_top = body_top - len(m)
        if mark_top < 0:
            sys.exit(f"mark for 0x{code:02X} does not fit in the {height}-row font")
        for i, b in enumerate(m):
            cell[mark_top + i] |= b
        font[code] = cell
    # Cedillas hang under the letter.
    cedilla = {16: ["...##..", "....##.", "..###.."], 8: ["..##..."]}[height]
    for code, base in ((0x80, "C"), (0x87, "c")):
        cell = list(font[ord(base)])
        for i, b in enumerate(art_rows(cedilla)):
            cell[baseline + 1 + i] |= b
        font[code] = cell


def build_font(art, height):
    font = {c: [0] * height for c in range(256)}
    for code, cell in parse_art(art, height).items():
        font[code] = cell
    add_blocks(font, height)
    add_accents(font, height)
    check_box_edges(font, height)
    font[0x00] = [0] * height
    font[0xFF] = [0] * height
    missing = [c for c in range(0x21, 0x7F) if not any(font[c])]
    if missing:
        sys.exit(f"{height}-row font lacks " + ", ".join(f"0x{c:02X}" for c in missing))
    return [font[c] for c in range(256)]


# ---------------------------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------------------------

CP437_LOW = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def char_name(code):
    if 0x20 < code < 0x7F and chr(code) not in "\\'":
        return f"'{chr(code)}'"
    if code == 0x20:
        return "space"
    if code == 0x00:
        return "null"
    if code < 0x20:
        ch = CP437_LOW[code]
    elif code == 0x7F:
        ch = "⌂"
    elif code == 0xFF:
        return "no-break space"
    else:
        ch = bytes([code]).decode("cp437")
    return unicodedata.name(ch).lower()


def format_font(name, glyphs, height):
    lines = [f"const uint8_t {name}[256][{height}] = {{"]
    for code, cell in enumerate(glyphs):
        hexes = ", ".join(f"0x{b:02X}" for b in cell)
        lines.append(f"    {{{hexes}}},  // 0x{code:02X} {char_name(code)}")
    lines.append("};")
    return lines


def write_cpp(path, f16, f8):
    out = [
        "// Generated by tools/make_fonts.py -- do not edit by hand.",
        "// Regenerate from the project root with: python3 tools/make_fonts.py",
        "// Rows top to bottom, bit 7 = leftmost pixel, indexed by code page 437 character code.",
        '#include "pc/fonts.h"',
        "",
        "namespace pc {",
        "",
        "// clang-format off",
        "// VGA text-mode font, 8x16 cells.",
    ]
    out += format_font("FONT_8X16", f16, 16)
    out += ["", "// BIOS graphics font, 8x8 cells."]
    out += format_font("FONT_8X8", f8, 8)
    out += ["// clang-format on", "", "}  // namespace pc", ""]
    with open(path, "w", encoding="ascii", newline="\n") as fh:
        fh.write("\n".join(out))


# ---------------------------------------------------------------------------------------------
# Previews
# ---------------------------------------------------------------------------------------------

def glyph_pixels(glyphs, code, height, nine_dot):
    """Cell pixels as the text-mode sequencer would show them (9th column where asked)."""
    rows = []
    for y in range(height):
        b = glyphs[code][y]
        row = [bool(b & (0x80 >> x)) for x in range(8)]
        if nine_dot:
            row.append(row[7] if 0xC0 <= code <= 0xDF else False)
        rows.append(row)
    return rows


def render_text(glyphs, height, lines, nine_dot, scale, fg=(170, 170, 170), bg=(0, 0, 170)):
    from PIL import Image

    cw = 9 if nine_dot else 8
    cols = max(len(l) for l in lines)
    img = Image.new("RGB", (cols * cw * scale, len(lines) * height * scale), bg)
    px = img.load()
    for ty, line in enumerate(lines):
        for tx, ch in enumerate(line):
            code = ch if isinstance(ch, int) else ord(ch)
            for y, row in enumerate(glyph_pixels(glyphs, code, height, nine_dot)):
                for x, on in enumerate(row):
                    if on:
                        for sy in range(scale):
                            for sx in range(scale):
                                px[(tx * cw + x) * scale + sx, (ty * height + y) * scale + sy] = fg
    return img


def write_previews(directory, f16, f8):
    def to_codes(s):
        return list(s.encode("cp437"))

    grid = [list(range(r * 16, r * 16 + 16)) for r in range(16)]
    spaced = [sum(([c, 0x20] for c in row), []) for row in grid]
    sample = [
        "Choose your GUS baseport 2x0 4",
        "Vorn v1.31",
        "The quick brown fox jumps over the lazy dog.",
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG!",
        "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        "Grüsse, façade, mañana, naïve, Åre, Éclair, Öl Äpfel Über",
        "╔══════╦═════╗ ┌──────┬─────┐ ╓──╖ ╒══╕",
        "║ Sound║ Port║ │ Sound│ Port│ ║  ║ │  │",
        "╠══════╬═════╣ ├──────┼─────┤ ╟──╢ ╞══╡",
        "║ GUS  ║ 2x0 ║ │ GUS  │ 2x0 │ ║  ║ │  │",
        "╚══════╩═════╝ └──────┴─────┘ ╙──╜ ╘══╛",
        "░░▒▒▓▓██▄▄▀▀▌▐ ■ ╤╧╥╨╪╫ ┼ ╬",
    ]
    sample_codes = [to_codes(s) for s in sample]
    for name, glyphs, height, nine in (("8x16", f16, 16, True), ("8x8", f8, 8, False)):
        render_text(glyphs, height, spaced, nine, 3).save(os.path.join(directory, f"font_{name}_grid.png"))
        render_text(glyphs, height, sample_codes, nine, 2).save(
            os.path.join(directory, f"font_{name}_sample.png"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--preview", metavar="DIR", help="also write PNG previews into DIR")
    ap.add_argument("--out", default=None, help="output path (default: pc/fonts.cpp)")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = args.out or os.path.join(root, "pc", "fonts.cpp")
    f16 = build_font(ART_8X16, 16)
    f8 = build_font(ART_8X8, 8)
    write_cpp(out, f16, f8)
    if args.preview:
        write_previews(args.preview, f16, f8)


if __name__ == "__main__":
    main()
