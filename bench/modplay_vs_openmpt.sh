#!/usr/bin/env bash
# Wall time of `vorn modplay --wav` against `openmpt123 --render` on the same modules at the same rate,
# side by side in one run. Both render the length openmpt123 reports for the song, to 16-bit stereo
# WAV at 44,100 Hz; each render is repeated and the fastest and median times are shown.
#
#   bench/modplay_vs_openmpt.sh [-n RUNS] [-b VORN_BINARY] [MODULE...]
#
# Without modules: the demo's own module and the 4-channel effects test module.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=7
vorn="$root/build/vorn"
while getopts "n:b:" opt; do
  case "$opt" in
    n) runs="$OPTARG" ;;
    b) vorn="$OPTARG" ;;
    *) echo "usage: $0 [-n RUNS] [-b VORN_BINARY] [MODULE...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
modules=("$@")
[ ${#modules[@]} -gt 0 ] || modules=("$root/demo/assets/vorn.mod" "$root/tests/data/modules/effects4.mod")
rate=44100

command -v openmpt123 >/dev/null || { echo "$0: openmpt123 is not installed" >&2; exit 1; }
[ -x "$vorn" ] || { echo "$0: no vorn binary at $vorn (build it, or pass -b)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# Runs a command RUNS times; prints "fastest median" in seconds.
measure() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.4f %.4f\n", a[1], a[int((NR+1)/2)]}'
}

printf '%-16s %9s | %-22s | %-22s | %s\n' "module" "seconds" "vorn fastest / median" "openmpt fastest / median" "openmpt / vorn (median)"
for module in "${modules[@]}"; do
  name="$(basename "$module")"
  # openmpt123 --render writes next to its input: give it a copy of its own.
  cp "$module" "$work/$name"
  duration=$(openmpt123 --info "$work/$name" 2>/dev/null | sed -n 's/^Duration[.]*: *//p')
  # mm:ss.mmm (or h:mm:ss.mmm) to seconds
  seconds=$(echo "$duration" | awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s}')

  read -r v_fast v_median < <(measure "$vorn" modplay -q --seconds "$seconds" --rate "$rate" --wav "$work/vorn.wav" "$module")
  read -r o_fast o_median < <(measure openmpt123 -q --force --render --samplerate "$rate" --no-float "$work/$name")

  v_len=$(soxi -D "$work/vorn.wav" 2>/dev/null || echo "?")
  o_len=$(soxi -D "$work/$name.wav" 2>/dev/null || echo "?")
  ratio=$(echo "$o_median / $v_median" | bc -l)
  printf '%-16s %9s | %9s / %-10s | %9s / %-12s | %.1fx   (WAV lengths: vorn %s s, openmpt %s s)\n' \
    "$name" "$seconds" "$v_fast" "$v_median" "$o_fast" "$o_median" "$ratio" "$v_len" "$o_len"
done
