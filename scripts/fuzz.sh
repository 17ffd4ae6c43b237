#!/usr/bin/env bash
# Builds the game data fuzz target with clang (build/fuzz), seeds its corpus with games written by
# qxgame (the demo and every .qxs under tests/), and runs it: `scripts/fuzz.sh [seconds]` (default 60).
# Findings go to build/fuzz/findings; each one, once mended, is kept under tools/fuzz/regressions/
# (as it is, or written as a qxgame text whose first line names the load error it gives), which every
# run replays first; the tests replay the texts too.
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
# Every earlier finding stays a regression: each must load (or fail) cleanly. Findings kept as
# assembly texts (.qxs) are assembled first; any other file is replayed as it is.
mkdir -p build/fuzz/regressions
rm -f build/fuzz/regressions/*
regressions=()
for finding in tools/fuzz/regressions/*; do
  [ -e "$finding" ] || continue
  case "$finding" in
    *.qxs)
      out="build/fuzz/regressions/$(basename "$finding" .qxs).unx"
      build/fuzz/tools/qxgame "$finding" -o "$out" >/dev/null
      regressions+=("$out") ;;
    *) regressions+=("$finding") ;;
  esac
done
rm -f build/fuzz/regressions/*.qxdebug
if [ "${#regressions[@]}" -gt 0 ]; then
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/gamedata_fuzz "${regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/gamedata_fuzz "$corpus" -max_total_time="$seconds" \
  -artifact_prefix=build/fuzz/findings/ -max_len=65536
