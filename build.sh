#!/usr/bin/env bash
# Sets up a Debian machine for Vorn (installing the packages it needs when they are missing) and
# builds it into ./build. Usage: ./build.sh [Release|Debug|Sanitize]
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ pkg-config libsdl2-dev libpng-dev libsoxr-dev libavcodec-dev
          libavformat-dev libavutil-dev libswscale-dev libswresample-dev libcli11-dev
          nlohmann-json3-dev libgtest-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build.sh: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

preset="${1:-Release}"
case "$preset" in
  Release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  Debug) dir=build-debug; flags=(-DCMAKE_BUILD_TYPE=Debug) ;;
  Sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=ON) ;;
  *) echo "build.sh: unknown build '$preset' (Release, Debug or Sanitize)" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
