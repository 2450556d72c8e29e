#!/usr/bin/env bash
# Builds Skarvel and runs it. With no arguments and no game installed it runs the
# synthetic test game; any arguments are passed to the program as they are.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SKARVEL_SKIP_WINDOWS=1 bash "$root/tools/setup.sh" >&2
dir=$(bash "$root/tools/build.sh" linux | tail -n 1)

args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  data=${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}/SkarvelRecomp
  if [ ! -e "${SKARVEL_GAME_DIR:-/nonexistent}/game.EXE" ] && [ ! -e "$data/game/game.EXE" ]; then
    echo "run: no game installed; running the synthetic test game" >&2
    args=(--game-dir "$dir/testgame")
  fi
fi

export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
if [ -z "${DISPLAY:-}" ]; then
  # Nobody can watch or listen: keep the pictures and the sound as files instead.
  out=${SKARVEL_SNAPSHOT_DIR:-$dir/run-output}
  mkdir -p "$out"
  export SKARVEL_SNAPSHOT_DIR=$out
  export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-disk}
  export SDL_AUDIO_DISK_OUTPUT_FILE=${SDL_AUDIO_DISK_OUTPUT_FILE:-$out/sound-s16le-stereo-44100.raw}
  echo "run: no display; running under Xvfb" >&2
  status=0
  xvfb-run -a -s "-screen 0 1920x1080x24" "$dir/skarvel" "${args[@]}" || status=$?
  echo "run: snapshots (frame_*.bmp) are in $out" >&2
  [ "$SDL_AUDIO_DRIVER" = disk ] && echo "run: the sound is in $SDL_AUDIO_DISK_OUTPUT_FILE (raw 16-bit stereo 44100 Hz)" >&2
  exit $status
fi
exec "$dir/skarvel" "${args[@]}"
