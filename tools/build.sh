#!/usr/bin/env bash
# Configures and builds one flavour of Skarvel: linux (default), sanitize, windows, or
# fuzz (the fuzz targets alone, with clang's libFuzzer).
# Prints the build folder on its last line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=${1:-linux}
build_root=${SKARVEL_BUILD_ROOT:-$root/build}
deps=${SKARVEL_DEPS_DIR:-/opt/skarvel-deps}
sdl_linux=$deps/sdl3-3.2.10-linux
sdl_mingw=$deps/sdl3-3.2.10-mingw
dir=$build_root/$flavour
targets=()

case "$flavour" in
  linux)
    args=(-DCMAKE_PREFIX_PATH="$sdl_linux") ;;
  sanitize)
    args=(-DCMAKE_PREFIX_PATH="$sdl_linux" -DSKARVEL_SANITIZE=ON -DSKARVEL_BENCH=OFF) ;;
  windows)
    args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DSDL3_DIR="$sdl_mingw/lib/cmake/SDL3"
          -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/wine-run.sh" -DSKARVEL_BENCH=OFF) ;;
  fuzz)
    args=(-DCMAKE_PREFIX_PATH="$sdl_linux" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
          -DSKARVEL_FUZZ=ON -DSKARVEL_TESTS=OFF -DSKARVEL_BENCH=OFF)
    targets=(--target fuzz_targets) ;;
  *) echo "usage: $0 [linux|sanitize|windows|fuzz]" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
cmake --build "$dir" "${targets[@]}" >&2
echo "$dir"
