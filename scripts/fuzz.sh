#!/usr/bin/env bash
# Builds the fuzz targets with clang (build/fuzz) and runs each for its share of the run:
# `scripts/fuzz.sh [seconds] [image-seconds]` (default 60; a quarter each to the execution target,
# which also runs the global-initialisation code of what it loads, and to JSON, a sixth to the network
# packet splitter, a twelfth each to the zip archive reader and writer and to the ini parser, the rest
# to the game data target; then each image decoder's target for image-seconds, default 60 each).
# The game data corpus is seeded with games written by qxgame (the demo and the .qxs seeds), the JSON
# corpus with tools/fuzz/seeds/json/. Findings go to build/fuzz/findings; each one, once mended, is
# kept under tools/fuzz/regressions/ (game data: as it is, or written as a qxgame text whose first
# line names the load error it gives; JSON: under json/), which every run replays first; the tests
# replay them too. The zip target is seeded from tools/fuzz/seeds/zip/ and replays
# tools/fuzz/regressions/zip/ first. The image decoder targets (png, jpeg, gif, qoif, dds, raw) are
# seeded from tools/fuzz/seeds/images/<format>/ and replay tools/fuzz/regressions/images/<format>/
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
image_seconds="${2:-60}"
image_formats=(png jpeg gif qoif dds raw)
run_seconds=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
json_seconds=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
network_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
zip_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
ini_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
others=$(( json_seconds + run_seconds + network_seconds + zip_seconds + ini_seconds ))
game_seconds=$(( seconds - others > 0 ? seconds - others : 1 ))
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"${QX_JOBS:-2}" --target gamedata_fuzz gamerun_fuzz json_fuzz network_fuzz zip_fuzz ini_fuzz qxgame \
  $(printf 'image_%s_fuzz ' "${image_formats[@]}")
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
  [ -f "$finding" ] || continue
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
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/gamedata_fuzz "$corpus" -max_total_time="$game_seconds" \
  -artifact_prefix=build/fuzz/findings/ -max_len=65536

# The execution target: the same seeds; its findings are kept under regressions/run/ and replayed
# first. Each run ends in a child process (the game's own exit), so leaks are not looked for there.
run_corpus=build/fuzz/run_corpus
mkdir -p "$run_corpus"
cp "$corpus"/*.unx "$run_corpus"/
run_regressions=(tools/fuzz/regressions/run/*.unx)
if [ -e "${run_regressions[0]}" ]; then
  ASAN_OPTIONS=detect_leaks=0 build/fuzz/tools/gamerun_fuzz "${run_regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=0 build/fuzz/tools/gamerun_fuzz "$run_corpus" -max_total_time="$run_seconds" \
  -timeout=60 -artifact_prefix=build/fuzz/findings/run- -max_len=65536

json_corpus=build/fuzz/json_corpus
mkdir -p "$json_corpus"
cp tools/fuzz/seeds/json/* "$json_corpus"/
json_regressions=(tools/fuzz/regressions/json/*)
if [ -e "${json_regressions[0]}" ]; then
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/json_fuzz "${json_regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/json_fuzz "$json_corpus" -max_total_time="$json_seconds" \
  -artifact_prefix=build/fuzz/findings/json- -max_len=65536

for format in "${image_formats[@]}"; do
  target=build/fuzz/tools/image_${format}_fuzz
  image_corpus=build/fuzz/image_corpus/$format
  mkdir -p "$image_corpus"
  cp tools/fuzz/seeds/images/"$format"/* "$image_corpus"/
  image_regressions=(tools/fuzz/regressions/images/"$format"/*)
  if [ -e "${image_regressions[0]}" ]; then
    ASAN_OPTIONS=detect_leaks=1 "$target" "${image_regressions[@]}"
  fi
  ASAN_OPTIONS=detect_leaks=1 "$target" "$image_corpus" -max_total_time="$image_seconds" \
    -artifact_prefix=build/fuzz/findings/"$format"- -max_len=65536 -rss_limit_mb=2048
done

# The packet splitter, the reliable-UDP receive path and the netlink walk: one sixth of the run;
# kept findings under tools/fuzz/regressions/network/.
network_corpus=build/fuzz/network_corpus
mkdir -p "$network_corpus"
network_regressions=(tools/fuzz/regressions/network/*)
if [ -e "${network_regressions[0]}" ]; then
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/network_fuzz "${network_regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/network_fuzz "$network_corpus" -max_total_time="$network_seconds" \
  -artifact_prefix=build/fuzz/findings/network- -max_len=65536

# The zip archive reader and writer: one twelfth of the run; kept findings under
# tools/fuzz/regressions/zip/.
zip_corpus=build/fuzz/zip_corpus
mkdir -p "$zip_corpus"
cp tools/fuzz/seeds/zip/* "$zip_corpus"/
zip_regressions=(tools/fuzz/regressions/zip/*)
if [ -e "${zip_regressions[0]}" ]; then
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/zip_fuzz "${zip_regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/zip_fuzz "$zip_corpus" -max_total_time="$zip_seconds" \
  -artifact_prefix=build/fuzz/findings/zip- -max_len=65536

# The ini parser: a twelfth of the run, seeded from tools/fuzz/seeds/ini/; kept findings under
# tools/fuzz/regressions/ini/, replayed first.
ini_corpus=build/fuzz/ini_corpus
mkdir -p "$ini_corpus"
cp tools/fuzz/seeds/ini/* "$ini_corpus"/
ini_regressions=(tools/fuzz/regressions/ini/*)
if [ -e "${ini_regressions[0]}" ]; then
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/ini_fuzz "${ini_regressions[@]}"
fi
ASAN_OPTIONS=detect_leaks=1 build/fuzz/tools/ini_fuzz "$ini_corpus" -max_total_time="$ini_seconds" \
  -artifact_prefix=build/fuzz/findings/ini- -max_len=65536
