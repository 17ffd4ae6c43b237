#!/usr/bin/env bash
# Builds the game data fuzz target with clang (build/fuzz), seeds its corpus with games written by
# qxgame (the demo and every .qxs under tests/), and runs it: `scripts/fuzz.sh [seconds]` (default 60).
# Findings go to build/fuzz/findings; each one, once mended, is kept under tools/fuzz/regressions/,
# which every run replays first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"${QX_JOBS:-2}" --target gamedata_fuzz qxgame
corpus=build/fuzz/corpus
mkdir -p "$corpus" build/fuzz/findings
for source in demo/*.qxs tools/fuzz/seeds/*.qxs; do
  name=$(echo "$source" | tr '/' '_')
  build/fuzz/tools/qxgame "$source" -o "$corpus/$name.unx" >/dev/null 2>&1 || true
done
rm -f "$corpus"/*.qxdebug
# Every earlier finding stays a regression file: each must load (or fail) cleanly.
regressions=(tools/fuzz/regressions/*)
if [ -e "${regressions[0]}" ]; then
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/gamedata_fuzz "${regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/gamedata_fuzz "$corpus" -max_total_time="$seconds" \
  -artifact_prefix=build/fuzz/findings/ -max_len=65536
