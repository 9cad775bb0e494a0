#!/usr/bin/env bash
# Remakes the seed corpus of vectrel_replay_core_fuzz: a few record sequences
# written as little-endian words (no tool but printf).
set -euo pipefail
cd "$(dirname "$0")/corpus"
words() { for w in "$@"; do printf "\\x$(printf %02x $((w & 255)))\\x$(printf %02x $(((w >> 8) & 255)))\\x$(printf %02x $(((w >> 16) & 255)))\\x$(printf %02x $(((w >> 24) & 255)))"; done; }
# type, then the fields; the size is worked out.
rec() { local t=$1; shift; words "$t" $((8 + 4 * $#)) "$@"; }
{ rec 43 10 10 100 60; rec 39 1 0 255 0; rec 37 1; rec 43 50 50 200 200; } > shapes
{ rec 4 0 0 0 0 3 10 10 200 40 300 300; rec 86 0 0 0 0 3 $((10 | 10 << 16)) $((90 | 10 << 16)) $((50 | 80 << 16)); rec 27 5 5; rec 54 400 400; } > lines
{ rec 17 8; rec 9 1000 1000; rec 11 500 250; rec 12 40 20; rec 10 100 50; rec 43 0 0 1000 1000; } > mapping
{ rec 35 1065353216 0 0 1065353216 1120403456 0; rec 36 0 1065353216 3212836864 0 0 0 2; rec 43 0 0 100 100; } > world
{ rec 30 10 10 20 20; rec 43 0 0 30 30; rec 33; rec 30 12 12 18 18; rec 34 4294967295; rec 75 0 5; rec 43 0 0 30 30; } > clips
{ rec 59; rec 4 0 0 0 0 3 10 10 90 10 90 90; rec 60; rec 62 0 0 0 0; rec 70 1 24; rec 70 1 23; rec 43 1 1 9 9; } > paths
# A font, text in it (Latin, e-acute, euro), a hatched ellipse, a small DIB and a region.
{ rec 82 1 4294967276 0 0 0 400 0 0 7471169 6357097 108 0 0 0 0 0 0 0 0 0 0 0 0 0; rec 37 1;
  rec 84 0 0 100 30 1 0 0 10 20 5 76 0 0 0 0 0 0 15269960 7086252 111; } > text
{ rec 39 1 2 255 3; rec 37 1; rec 42 10 10 100 60; rec 71 0 0 50 50 48 1 32 1 1 16 10 10 50 50 10 10 50 50; } > hatch
{ rec 81 10 10 29 29 10 10 0 0 2 2 80 40 120 16 0 13369376 20 20 40 2 2 1572865 0 0 0 0 0 0 255 16711680 65280 16777215;
  rec 76 0 0 9 9 0 0 10 10 6684742 0 0 1065353216 0 0 1065353216 0 0 0 0 0 0 0 0; } > bitmap
