#!/usr/bin/env bash
# `vorn render --port 2 --hashes` of the whole demo with two builds side by side: the runs alternate
# (one build, then the other, ROUNDS times), each pinned to CPUS with taskset, so that a busy machine
# weighs on both alike. Prints each build's wall seconds per round and their medians, also of the
# silent run (`-q` alone, no pixels wanted), and checks that both wrote the same hashes.
#
#   bench/hashes_paired.sh OLD_VORN NEW_VORN [ROUNDS] [CPUS]    (default: 7 rounds, CPU 13)
set -euo pipefail
old=$1
new=$2
rounds=${3:-7}
cpus=${4:-13}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # name vorn args...: appends the wall seconds to $work/name
  local name=$1 vorn=$2
  shift 2
  /usr/bin/time -f %e -o "$work/t" taskset -c "$cpus" "$vorn" render --port 2 -q "$@"
  cat "$work/t" >>"$work/$name"
}
for _ in $(seq "$rounds"); do
  run old_hashes "$old" --hashes "$work/old.txt"
  run new_hashes "$new" --hashes "$work/new.txt"
  run old_silent "$old"
  run new_silent "$new"
done
for name in old_hashes new_hashes old_silent new_silent; do
  median=$(sort -n "$work/$name" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  echo "$name: median ${median} s of $(tr '\n' ' ' <"$work/$name")"
done
cmp -s "$work/old.txt" "$work/new.txt" && echo "hashes: the same" || { echo "hashes: DIFFERENT"; exit 1; }
