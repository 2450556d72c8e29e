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
  export SKARVEL_SNAPSHOT_DIR=${SKARVEL_SNAPSHOT_DIR:-$dir/run-output}
  mkdir -p "$SKARVEL_SNAPSHOT_DIR"
  echo "run: no display; running under Xvfb, snapshots go to $SKARVEL_SNAPSHOT_DIR" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$dir/skarvel" "${args[@]}"
fi
exec "$dir/skarvel" "${args[@]}"
