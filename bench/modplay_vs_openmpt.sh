#!/usr/bin/env bash
# `vorn modplay` against `xmp` and `openmpt123` on the same modules, side by side in one run:
#
# 1. Song lengths: once through each song as the tracker player plays it, as the demo's player
#    plays it (--as-demo), as openmpt123 reports it (its first subsong: --info --subsong 0) and as
#    long as xmp's render of it is. "ok" where openmpt123 and xmp agree within 0.05 s and the
#    tracker player is within 0.05 s of both; "refs differ" where the two references disagree.
# 2. Time: each renders to 16-bit stereo WAV at 44,100 Hz, once through the song (openmpt123's
#    length, or xmp's where openmpt123 is missing) and looped for a long stretch (-l SECONDS, 600 by
#    default), where the start-up of each program no longer counts. Each render is repeated; the
#    median wall and CPU (user + system) seconds are shown, and the ratios of the medians (above 1:
#    vorn is faster).
#
# The players that are not installed are left out (both are in Debian: apt-get install xmp
# openmpt123; neither is needed to build or test).
#
#   bench/modplay_vs_openmpt.sh [-n RUNS] [-l SECONDS] [-b VORN_BINARY] [MODULE...]
#
# Without modules: the demo's own module, the 4-channel effects test module and the one-effect
# test modules (tests/data/modules/fx_*.mod).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=7
long=600
vorn="$root/build/vorn"
while getopts "n:l:b:" opt; do
  case "$opt" in
    n) runs="$OPTARG" ;;
    l) long="$OPTARG" ;;
    b) vorn="$OPTARG" ;;
    *) echo "usage: $0 [-n RUNS] [-l SECONDS] [-b VORN_BINARY] [MODULE...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
modules=("$@")
if [ ${#modules[@]} -eq 0 ]; then
  modules=("$root/demo/assets/vorn.mod" "$root/tests/data/modules/effects4.mod" "$root"/tests/data/modules/fx_*.mod)
fi
rate=44100

[ -x "$vorn" ] || { echo "$0: no vorn binary at $vorn (build it, or pass -b)" >&2; exit 1; }
have_openmpt=0; command -v openmpt123 >/dev/null && have_openmpt=1
have_xmp=0; command -v xmp >/dev/null && have_xmp=1
[ $have_openmpt = 1 ] || [ $have_xmp = 1 ] || { echo "$0: neither xmp nor openmpt123 is installed" >&2; exit 1; }
command -v soxi >/dev/null || { echo "$0: soxi (Debian: sox) reads the WAVs' lengths" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command RUNS times; prints the median wall and CPU seconds.
measure() {
  local walls=() cpus=() line
  for _ in $(seq "$runs"); do
    line=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r wall user sys <<<"$line"
    walls+=("$wall")
    cpus+=("$(echo "$user + $sys" | bc -l)")
  done
  local w c
  w=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}')
  c=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}')
  echo "$w $c"
}

wav_length() { soxi -D "$1" 2>/dev/null || echo "?"; }

# mm:ss.mmm (or h:mm:ss.mmm) to seconds
to_seconds() { awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s}'; }

openmpt_length() { openmpt123 --info --subsong 0 "$1" 2>/dev/null | sed -n 's/^Duration[.]*: *//p' | to_seconds; }
xmp_length() { xmp -q -f "$rate" -o "$work/xmp_len.wav" "$1" >/dev/null 2>&1; wav_length "$work/xmp_len.wav"; }
vorn_length() {
  "$vorn" modplay "$@" --trace-ticks "$work/len.txt" 2>&1 | sed -n 's/.* channels, \([0-9.]*\) s played.*/\1/p'
}

echo "Song lengths, seconds (once through)"
printf '%-24s %9s %9s %9s %9s  %s\n' "module" "vorn" "--as-demo" "openmpt" "xmp" "tracker vs references"
for module in "${modules[@]}"; do
  name="$(basename "$module")"
  cp "$module" "$work/$name"
  v=$(vorn_length "$module"); d=$(vorn_length --as-demo "$module")
  o="-"; x="-"
  [ $have_openmpt = 1 ] && o=$(openmpt_length "$work/$name")
  [ $have_xmp = 1 ] && x=$(xmp_length "$work/$name")
  verdict="-"
  if [ "$o" != "-" ] && [ "$x" != "-" ]; then
    verdict=$(awk -v v="$v" -v o="$o" -v x="$x" 'function abs(a) {return a < 0 ? -a : a}
      BEGIN { if (abs(o - x) > 0.05) print "refs differ"; else if (abs(v - o) <= 0.05 && abs(v - x) <= 0.05) print "ok";
              else printf "off by %.3f\n", v - o }')
  fi
  printf '%-24s %9s %9s %9s %9s  %s\n' "$name" "$v" "$d" "$o" "$x" "$verdict"
done

echo
echo "Rendering to WAV at $rate Hz: median wall / CPU seconds of $runs runs"
printf '%-24s %8s | %-17s | %-17s | %-17s | %s\n' "module" "seconds" "vorn wall / cpu" "xmp wall / cpu" \
  "openmpt wall / cpu" "cpu: xmp/vorn openmpt/vorn"
for module in "${modules[@]}"; do
  name="$(basename "$module")"
  if [ $have_openmpt = 1 ]; then seconds=$(openmpt_length "$work/$name"); else seconds=$(xmp_length "$work/$name"); fi
  for span in once long; do
    if [ $span = once ]; then
      t=$seconds
      xmp_cmd=(xmp -q -f "$rate" -o "$work/xmp.wav" "$work/$name")
      mpt_cmd=(openmpt123 -q --force --render --subsong 0 --samplerate "$rate" --no-float "$work/$name")
    else
      t=$long
      xmp_cmd=(xmp -q -f "$rate" --loop -t "$t" -o "$work/xmp.wav" "$work/$name")
      mpt_cmd=(openmpt123 -q --force --render --samplerate "$rate" --no-float --repeat -1 --end-time "$t" "$work/$name")
    fi
    vorn_cmd=("$vorn" modplay -q --seconds "$t" --rate "$rate" --wav "$work/vorn.wav" "$module")
    read -r v_wall v_cpu < <(measure "${vorn_cmd[@]}")
    x_wall="-"; x_cpu="-"; x_ratio="-"; o_wall="-"; o_cpu="-"; o_ratio="-"
    if [ $have_xmp = 1 ]; then
      read -r x_wall x_cpu < <(measure "${xmp_cmd[@]}")
      x_ratio=$(awk -v a="$x_cpu" -v b="$v_cpu" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')
    fi
    if [ $have_openmpt = 1 ]; then
      read -r o_wall o_cpu < <(measure "${mpt_cmd[@]}")
      o_ratio=$(awk -v a="$o_cpu" -v b="$v_cpu" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')
    fi
    printf '%-24s %8s | %7s / %-7s | %7s / %-7s | %7s / %-7s | %8s %8s\n' \
      "$name" "$t" "$v_wall" "$v_cpu" "$x_wall" "$x_cpu" "$o_wall" "$o_cpu" "$x_ratio" "$o_ratio"
  done
done
