#!/usr/bin/env bash
# The window's CPU time beside the minimal SDL2 presenter's, under one virtual display (Xvfb, no
# window manager) with SDL's dummy audio driver: each runs SECONDS (default 20) of wall time, paired
# runs REPEATS times (default 3), and the CPU (user + system) each used is read from /proc just before
# it is stopped. The window shows the demo from its start with --port 2, at --scale 1 (640x480), as
# the presenter's window is. Usage: bench/window_vs_presenter.sh [BUILD_DIR] [SECONDS] [REPEATS]
set -euo pipefail
build="${1:-build}"
seconds="${2:-20}"
repeats="${3:-3}"
tick=$(getconf CLK_TCK)

display_fd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_fd" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$display_fd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$display_fd")"
export SDL_AUDIODRIVER=dummy

# CPU seconds a process has used so far.
cpu() { awk -v t="$tick" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }

measure() {
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$seconds"
  local used
  used=$(cpu "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$used"
}

for i in $(seq "$repeats"); do
  window=$(measure "$build/vorn" --port 2 --scale 1)
  presenter=$(measure "$build/vorn_minimal_presenter" "$((seconds + 5))")
  awk -v w="$window" -v p="$presenter" -v s="$seconds" -v i="$i" \
    'BEGIN { printf "run %d: window %.2f s CPU, presenter %.2f s CPU in %d s: %.2fx\n", i, w, p, s, w / p }'
done
