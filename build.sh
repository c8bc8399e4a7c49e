#!/usr/bin/env bash
# Sets up a Debian machine for Vorn (installing the packages it needs when they are missing) and
# builds it with one of CMakePresets.json's presets: into ./build (or build-debug, build-sanitize,
# build-clang, build-fuzz, build-web). Usage:
# ./build.sh [Release|Debug|Sanitize|Clang|Fuzz|Web]
# Fuzz builds the libFuzzer targets with clang. Web builds the web page into ./build-web/site with
# emscripten, and sets up its browser test (Debian's chromium, puppeteer-core from npm in web/test).
set -euo pipefail
cd "$(dirname "$0")"

# make: GCC's link-time optimisation hands its parallel link to it (without, "serial compilation of
# 62 LTRANS jobs", three times slower).
packages=(cmake ninja-build make g++ pkg-config libsdl2-dev libpng-dev libsoxr-dev libavcodec-dev
          libavformat-dev libavutil-dev libswscale-dev libswresample-dev libcli11-dev
          nlohmann-json3-dev libgtest-dev libbenchmark-dev libx11-dev
          xvfb xdotool)  # the last two for the window tests
build="${1:-Release}"
case "$build" in
  Release | Debug | Sanitize | Clang | Fuzz | Web) preset=$(echo "$build" | tr '[:upper:]' '[:lower:]') ;;
  *) echo "build.sh: unknown build '$build' (Release, Debug, Sanitize, Clang, Fuzz or Web)" >&2; exit 2 ;;
esac
if [ "$build" = Web ]; then
  packages=(cmake ninja-build g++ pkg-config libpng-dev emscripten chromium)
  # Debian's npm comes with Debian's nodejs; a node from elsewhere brings its own npm.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi
# The same release build with clang++ instead of g++: both must build it and give the same runs.
[ "$build" = Clang ] && packages+=(clang)
# libFuzzer and its FuzzedDataProvider.h come with clang's runtime libraries.
[ "$build" = Fuzz ] && packages+=(clang libclang-rt-14-dev)

# Installed, not merely known to dpkg: `dpkg-query -W` succeeds for a package that was once listed.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "build.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
      echo "build.sh: run as root:  apt-get install --no-install-recommends ${missing[*]}" >&2
      echo "build.sh: (or install sudo, or run ./build.sh as root), then run ./build.sh again" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "build.sh: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
if [ "$build" = Web ]; then
  # The browser test's driver, as locked; fetched again only when the lock changes.
  if ! cmp -s web/test/package-lock.json web/test/node_modules/.vorn-lock; then
    (cd web/test && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.vorn-lock)
  fi
fi
