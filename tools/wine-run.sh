#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine64, in a prefix of the build's own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
template=${SKARVEL_BUILD_ROOT:-$root/build}/wineprefix
export WINEPREFIX=${WINEPREFIX:-$template}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Debian keeps the 64-bit loader off PATH.
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  if [ "$WINEPREFIX" != "$template" ] && [ -f "$template/system.reg" ]; then
    # A prefix is some 700 MB of DLLs that nothing writes: the build's other prefixes
    # share them as hard links. Files wine rewrites (registry, .ini) are real copies.
    cp -al "$template/." "$WINEPREFIX/"
    find "$WINEPREFIX" -maxdepth 3 -type f \( -name '*.reg' -o -name '*.ini' \) -print0 |
      while IFS= read -r -d '' f; do cp "$f" "$f.copy" && mv -f "$f.copy" "$f"; done
  else
    "$wine" wineboot --init >/dev/null 2>&1 || true
    # A crashing test must fail, not wait for a click on wine's crash dialog.
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  fi
fi
[ "${1:-}" = --prepare ] && exit 0
exec "$wine" "$@"
