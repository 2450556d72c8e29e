#!/usr/bin/env bash
# Installs everything Skarvel needs to build and test on a fresh Debian 12 machine:
# the toolchains, SDL's build dependencies, Xvfb with Mesa's lavapipe Vulkan driver,
# the shader tools, mingw-w64 with wine64, clang with libFuzzer, and SDL3 itself (native
# and mingw builds).
# Safe to run again: installed packages and built SDL prefixes are reused.
set -euo pipefail
SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

SDL_VERSION=3.2.10
SDL_DEBIAN_VERSION=3.2.10+ds-1
DEPS_ROOT=${SKARVEL_DEPS_DIR:-/opt/skarvel-deps}
SDL_LINUX_PREFIX="$DEPS_ROOT/sdl3-$SDL_VERSION-linux"
SDL_MINGW_PREFIX="$DEPS_ROOT/sdl3-$SDL_VERSION-mingw"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev python3
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxtst-dev libxkbcommon-dev libvulkan-dev libasound2-dev libpulse-dev
  libudev-dev libdbus-1-dev
  mesa-vulkan-drivers vulkan-tools xvfb xauth x11-utils xdotool
  glslang-tools spirv-cross spirv-tools
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64
  clang-14 libclang-rt-14-dev llvm-14
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# mingw's posix thread model is the one std::thread and std::mutex need.
if [ -x /usr/bin/x86_64-w64-mingw32-g++-posix ]; then
  cur=$(readlink -f /usr/bin/x86_64-w64-mingw32-g++ || true)
  if [ "$cur" != "$(readlink -f /usr/bin/x86_64-w64-mingw32-g++-posix)" ]; then
    as_root update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix >/dev/null
    as_root update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix >/dev/null
  fi
fi

have_system_sdl() { pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null; }

fetch_sdl_source() {
  local src_root="$DEPS_ROOT/src"
  SDL_SRC="$src_root/libsdl3-$SDL_VERSION+ds"
  [ -d "$SDL_SRC" ] && return 0
  as_root mkdir -p "$src_root"
  # SDL3 is packaged from Debian 13 on: fetch its source package only.
  local list=/etc/apt/sources.list.d/skarvel-trixie-src.sources
  if [ ! -f "$list" ]; then
    local base uris key
    base=$(grep -l -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
    uris=http://deb.debian.org/debian
    key=/usr/share/keyrings/debian-archive-keyring.gpg
    if [ -n "$base" ]; then
      uris=$(awk '/^URIs:/{print $2; exit}' "$base")
      key=$(awk '/^Signed-By:/{print $2; exit}' "$base")
    fi
    printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' "$uris" "$key" | as_root tee "$list" >/dev/null
  fi
  as_root apt-get update -q
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source --download-only "libsdl3=$SDL_DEBIAN_VERSION" && dpkg-source -x ./*.dsc sdl)
  as_root rm -rf "$SDL_SRC"
  as_root mv "$tmp/sdl" "$SDL_SRC"
  rm -rf "$tmp"
}

SDL_COMMON=(-DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release)

build_sdl_linux() {
  [ -f "$SDL_LINUX_PREFIX/.done" ] && return 0
  fetch_sdl_source
  local b="$DEPS_ROOT/build-linux"
  as_root rm -rf "$b"
  as_root cmake -S "$SDL_SRC" -B "$b" -G Ninja "${SDL_COMMON[@]}" \
    -DCMAKE_INSTALL_PREFIX="$SDL_LINUX_PREFIX" \
    -DSDL_WAYLAND=OFF -DSDL_PIPEWIRE=OFF -DSDL_IBUS=OFF -DSDL_FCITX=OFF -DSDL_KMSDRM=OFF
  as_root cmake --build "$b"
  as_root cmake --install "$b"
  as_root touch "$SDL_LINUX_PREFIX/.done"
  as_root rm -rf "$b"
}

build_sdl_mingw() {
  [ -f "$SDL_MINGW_PREFIX/.done" ] && return 0
  fetch_sdl_source
  local b="$DEPS_ROOT/build-mingw"
  as_root rm -rf "$b"
  as_root cmake -S "$SDL_SRC" -B "$b" -G Ninja "${SDL_COMMON[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$SCRIPT_DIR/../cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$SDL_MINGW_PREFIX" \
    -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF -DSDL_RENDER_GPU=OFF
  as_root cmake --build "$b"
  as_root cmake --install "$b"
  as_root touch "$SDL_MINGW_PREFIX/.done"
  as_root rm -rf "$b"
}

if ! have_system_sdl; then build_sdl_linux; fi
if [ "${SKARVEL_SKIP_WINDOWS:-0}" != 1 ]; then build_sdl_mingw; fi
echo "setup: ready"
