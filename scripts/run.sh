#!/usr/bin/env bash
# Installs what is missing, builds the runner with its demo game (build/release) and runs the runner
# on the demo. Arguments go to the runner, for example: scripts/run.sh -debugoutput run.log
#
# With DISPLAY set the game window opens there and stays until it is closed. Without a display the
# runner plays for QX_DEMO_SECONDS seconds (5) on a private X server (Xvfb, Mesa's software
# renderer), a screenshot of its window is saved to build/demo-screenshot.xwd and converted to
# build/demo-screenshot.png (tools/demo_art/xwd_to_png.py) for any image viewer, and the window is
# closed the way a window manager closes it (tools/x11close), after which the runner shuts down and
# exits.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=${QX_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1

mkdir -p build
cmake -S . -B build/release -G Ninja >build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$JOBS" --target runner x11close

# Without -game the runner plays assets/game.unx beside itself: the demo the build assembled there.
if [ -n "${DISPLAY:-}" ]; then
  exec build/release/runner "$@"
fi

# No display: run on a private one, then capture and close the window.
seconds=${QX_DEMO_SECONDS:-5}
screenshot=$PWD/build/demo-screenshot.xwd
export QX_RUNNER=$PWD/build/release/runner QX_CLOSE=$PWD/build/release/tools/x11close
export QX_SECONDS=$seconds QX_SCREENSHOT=$screenshot LIBGL_ALWAYS_SOFTWARE=1
rm -f "$screenshot" "${screenshot%.xwd}.png"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
  "$QX_RUNNER" "$@" &
  runner=$!
  for ((i = 0; i < QX_SECONDS * 10; ++i)); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$runner" 2>/dev/null; then
    # The game window: the first named top-level window (the hidden dialog window comes after it).
    title=$(xwininfo -root -children | sed -n "s/^ *0x[0-9a-f]* \"\(.*\)\": .*/\1/p" | head -n 1)
    if [ -n "$title" ]; then
      xwd -silent -name "$title" -out "$QX_SCREENSHOT" && echo "Screenshot saved to $QX_SCREENSHOT" >&2
      "$QX_CLOSE" "$title" || true
    fi
    # A runner that does not end after the close request is stopped.
    for ((i = 0; i < 100; ++i)); do
      kill -0 "$runner" 2>/dev/null || break
      sleep 0.1
    done
    kill "$runner" 2>/dev/null || true
  fi
  wait "$runner"
' run "$@" || status=$?
if [ -s "$screenshot" ] && python3 tools/demo_art/xwd_to_png.py "$screenshot" "${screenshot%.xwd}.png"; then
  echo "Screenshot converted to ${screenshot%.xwd}.png" >&2
fi
exit "$status"
