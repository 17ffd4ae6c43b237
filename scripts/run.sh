#!/usr/bin/env bash
# Installs what is missing, builds the runner with its demo game (build/release) and runs the runner
# on the demo. Arguments go to the runner, for example: scripts/run.sh -debugoutput run.log
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=${QX_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1

mkdir -p build
cmake -S . -B build/release -G Ninja >build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$JOBS" --target runner

# Without -game the runner plays assets/game.unx beside itself: the demo the build assembled there.
exec build/release/runner "$@"
