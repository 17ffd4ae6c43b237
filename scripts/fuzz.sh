#!/usr/bin/env bash
# Builds the fuzz targets with clang (build/fuzz) and runs each for its share of the run:
# `scripts/fuzz.sh [seconds] [image-seconds]` (default 60; a quarter to the execution target, which
# also runs the global-initialisation code of what it loads, a sixth each to JSON, to the network
# packet splitter and to the WebSocket client's reader, a twelfth each to the zip archive reader and
# writer, to the ini parser, to the sorts' key paths and to the saved-game reader, to the sound data
# readers (WAV images and Ogg Vorbis, seeded from tools/fuzz/seeds/sound/), to the skeleton
# atlas reader and the skeleton reader (seeded with tests/SkeletonRuntime/fixture/), and to font files
# (seeded with a DejaVu font of fonts-dejavu-core), the rest, but at
# least a twelfth, to the game data target;
# then each image decoder's target and the run-time sprite target for image-seconds, default 60 each).
# The game data corpus is seeded with games written by qxgame (the demo and the .qxs seeds), the JSON
# corpus with tools/fuzz/seeds/json/. Findings go to build/fuzz/findings; each one, once mended, is
# kept under tests/fuzz_regressions/<target>/ (<target>: the target's name without "_fuzz"; game
# data: as it is, or written as a qxgame text whose first line names the load error it gives), which
# every run replays first; the ordinary test run replays them too, through each target's replay
# program (tests/tools/fuzz/FuzzReplay_test.cpp). The zip target is seeded from tools/fuzz/seeds/zip/;
# the image decoder targets (png, jpeg, gif, qoif, dds, raw) from tools/fuzz/seeds/images/<format>/,
# their findings kept under tests/fuzz_regressions/image_<format>/.
# With QX_FUZZ_SEED set (the test command sets it from the commit) each target fuzzes for a fixed
# number of runs from that seed instead of for its time, so that one commit gives one result; the
# number of inputs run is written to build/fuzz/inputs-run.
# Every target runs with -malloc_limit_mb=256: an input that makes one allocation larger than that
# is a finding (a size read from the input and trusted).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
image_seconds="${2:-60}"
image_formats=(png jpeg gif qoif dds raw)
malloc_limit_mb=256
run_seconds=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
json_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
network_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
zip_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
ini_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
sort_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
save_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
sound_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
skeleton_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
others=$(( json_seconds + run_seconds + network_seconds + zip_seconds + ini_seconds + sort_seconds + save_seconds ))
font_seconds=$(( seconds / 12 > 0 ? seconds / 12 : 1 ))
others=$(( others + 2 * skeleton_seconds + sound_seconds + font_seconds ))
game_seconds=$(( seconds - others > seconds / 12 ? seconds - others : (seconds / 12 > 0 ? seconds / 12 : 1) ))
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# How long one target fuzzes: its seconds, or with QX_FUZZ_SEED its bounded runs (about a share of a
# minute on two cores; the figures follow each target's speed). Called in a subshell: the caller
# counts the runs (counted_runs).
limit() {
  if [ -n "${QX_FUZZ_SEED:-}" ]; then
    echo "-seed=$QX_FUZZ_SEED -runs=$2"
  else
    echo "-max_total_time=$1"
  fi
}
inputs_run=0
counted_runs() { [ -z "${QX_FUZZ_SEED:-}" ] || inputs_run=$(( inputs_run + $1 )); }
# The targets come from build/fuzz, configured here, or from the build QX_FUZZ_BUILD names, which must
# be a clang build configured with QX_FUZZ=ON (the test command's sanitizer build is one, so that a
# single clang build serves its tests and the fuzz targets). The corpora and findings stay in build/fuzz.
if [ -n "${QX_FUZZ_BUILD:-}" ]; then
  fuzz_build=$QX_FUZZ_BUILD
  grep -q '^QX_FUZZ:BOOL=ON$' "$fuzz_build/CMakeCache.txt" 2>/dev/null ||
    { echo "fuzz: $fuzz_build is not a build configured with QX_FUZZ=ON" >&2; exit 2; }
else
  fuzz_build=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF >/dev/null
fi
tools=$fuzz_build/tools
cmake --build "$fuzz_build" -j"${QX_JOBS:-2}" --target gamedata_fuzz gamerun_fuzz json_fuzz network_fuzz rollback_fuzz rollback_state_fuzz wsclient_fuzz zip_fuzz ini_fuzz gamepad_fuzz inputrec_fuzz sort_fuzz savegame_fuzz qxgame \
  sound_fuzz \
  skeleton_atlas_fuzz skeleton_json_fuzz font_fuzz sprite_fuzz \
  $(printf 'image_%s_fuzz ' "${image_formats[@]}")
corpus=build/fuzz/corpus
mkdir -p "$corpus" build/fuzz/findings
for source in demo/*.qxs tools/fuzz/seeds/*.qxs; do
  name=$(echo "$source" | tr '/' '_')
  "$tools"/qxgame "$source" -o "$corpus/$name.unx" >/dev/null 2>&1 || true
done
rm -f "$corpus"/*.qxdebug
# Every earlier finding stays a regression: each must load (or fail) cleanly. Findings kept as
# assembly texts (.qxs) are assembled first; any other file is replayed as it is.
mkdir -p build/fuzz/regressions
rm -f build/fuzz/regressions/*
regressions=()
for finding in tests/fuzz_regressions/gamedata/*; do
  [ -f "$finding" ] || continue
  case "$finding" in
    *.qxs)
      out="build/fuzz/regressions/$(basename "$finding" .qxs).unx"
      "$tools"/qxgame "$finding" -o "$out" >/dev/null
      regressions+=("$out") ;;
    *) regressions+=("$finding") ;;
  esac
done
rm -f build/fuzz/regressions/*.qxdebug
if [ "${#regressions[@]}" -gt 0 ]; then
  ASAN_OPTIONS=detect_leaks=1 "$tools"/gamedata_fuzz "${regressions[@]}" -malloc_limit_mb="$malloc_limit_mb"
  inputs_run=$(( inputs_run + ${#regressions[@]} ))
fi
counted_runs 4000
# shellcheck disable=SC2046 # the limit is one or two options
ASAN_OPTIONS=detect_leaks=1 "$tools"/gamedata_fuzz "$corpus" $(limit "$game_seconds" 4000) \
  -artifact_prefix=build/fuzz/findings/ -max_len=65536 -malloc_limit_mb="$malloc_limit_mb"

# One target's share: replays its kept findings first (each must pass cleanly), then fuzzes its
# corpus, seeded from a folder when one is given:
#   fuzz_target <target> <seconds> <bounded runs> <corpus> <seed folder or ""> <kept findings pattern> <finding prefix>
#     [libFuzzer options...]
# QX_FUZZ_LEAKS=0 turns leak detection off (the execution target's runs end in a child's exit).
fuzz_target() {
  local target="$tools"/$1 seconds=$2 runs=$3 target_corpus=$4 seeds=$5 kept=$6 prefix=$7
  shift 7
  local leaks=${QX_FUZZ_LEAKS:-1}
  mkdir -p "$target_corpus"
  if [ -n "$seeds" ]; then
    cp "$seeds"/* "$target_corpus"/
  fi
  local findings=() finding
  # the patterns expand here, each to itself when nothing matches
  for finding in $kept; do
    if [ -e "$finding" ]; then findings+=("$finding"); fi
  done
  if [ "${#findings[@]}" -gt 0 ]; then
    ASAN_OPTIONS=detect_leaks=$leaks "$target" "${findings[@]}" -malloc_limit_mb="$malloc_limit_mb"
    inputs_run=$(( inputs_run + ${#findings[@]} ))
  fi
  counted_runs "$runs"
  # shellcheck disable=SC2046 # the limit is one or two options
  ASAN_OPTIONS=detect_leaks=$leaks "$target" "$target_corpus" $(limit "$seconds" "$runs") \
    -artifact_prefix=build/fuzz/findings/"$prefix" -max_len=65536 -malloc_limit_mb="$malloc_limit_mb" "$@"
}

# The execution target: the games qxgame wrote (not what the loader's run added); its findings are
# kept under tests/fuzz_regressions/gamerun/, and under its bounded/ those that end only because this
# build bounds a run (the tests replay the others).
run_corpus=build/fuzz/run_corpus
mkdir -p "$run_corpus"
cp "$corpus"/*.unx "$run_corpus"/
QX_FUZZ_LEAKS=0 fuzz_target gamerun_fuzz "$run_seconds" 1000 "$run_corpus" "" "tests/fuzz_regressions/gamerun/*.unx tests/fuzz_regressions/gamerun/bounded/*.unx" run- -timeout=60

fuzz_target json_fuzz "$json_seconds" 1500 build/fuzz/json_corpus tools/fuzz/seeds/json \
  "tests/fuzz_regressions/json/*" json-

for format in "${image_formats[@]}"; do
  fuzz_target image_"${format}"_fuzz "$image_seconds" 1500 build/fuzz/image_corpus/"$format" \
    tools/fuzz/seeds/images/"$format" "tests/fuzz_regressions/image_$format/*" "$format"- -rss_limit_mb=2048
done

# The packet splitter, the reliable-UDP receive path and the netlink walk (no seeds).
fuzz_target network_fuzz "$network_seconds" 4000 build/fuzz/network_corpus "" "tests/fuzz_regressions/network/*" network-
# The rollback library's peer-message reader, relay decoder and input decoder, and a peer endpoint past
# its handshake, share the network time; seeded with a datagram of every peer and relay kind.
fuzz_target rollback_fuzz "$network_seconds" 4000 build/fuzz/rollback_corpus tools/fuzz/seeds/rollback \
  "tests/fuzz_regressions/rollback/*" rollback-
# The rollback state reader's checked mode shares it too; an empty corpus is seeded with the frame the
# target's own two instances write.
fuzz_target rollback_state_fuzz "$network_seconds" 2000 build/fuzz/rollback_state_corpus "" \
  "tests/fuzz_regressions/rollback_state/*" rollback-state-
# The WebSocket client's answer parser and frame reader, seeded from tools/fuzz/seeds/wsclient/.
fuzz_target wsclient_fuzz "$network_seconds" 2000 build/fuzz/wsclient_corpus tools/fuzz/seeds/wsclient \
  "tests/fuzz_regressions/wsclient/*" wsclient-
fuzz_target zip_fuzz "$zip_seconds" 2000 build/fuzz/zip_corpus tools/fuzz/seeds/zip "tests/fuzz_regressions/zip/*" zip-
# The audio library's WAV and Ogg Vorbis readers, seeded from tools/fuzz/seeds/sound/.
fuzz_target sound_fuzz "$sound_seconds" 2000 build/fuzz/sound_corpus tools/fuzz/seeds/sound "tests/fuzz_regressions/sound/*" sound-
fuzz_target ini_fuzz "$ini_seconds" 2000 build/fuzz/ini_corpus tools/fuzz/seeds/ini "tests/fuzz_regressions/ini/*" ini-
# The gamepad mapping parser and event reader share the ini parser's time.
fuzz_target gamepad_fuzz "$ini_seconds" 2000 build/fuzz/gamepad_corpus tools/fuzz/seeds/gamepad "tests/fuzz_regressions/gamepad/*" gamepad-
# The input recorder's playback (recordings before compression) shares it too.
fuzz_target inputrec_fuzz "$ini_seconds" 2000 build/fuzz/inputrec_corpus tools/fuzz/seeds/inputrec "tests/fuzz_regressions/inputrec/*" inputrec-
# The sorts' key paths against the general path, seeded from tools/fuzz/seeds/sort/.
fuzz_target sort_fuzz "$sort_seconds" 800 build/fuzz/sort_corpus tools/fuzz/seeds/sort "tests/fuzz_regressions/sort/*" sort-
# The saved-game reader over a small running game; an empty corpus is seeded with that game's save.
fuzz_target savegame_fuzz "$save_seconds" 800 build/fuzz/savegame_corpus "" "tests/fuzz_regressions/savegame/*" savegame-
# The skeleton atlas reader, seeded with the fixture's files; the skeleton reader, seeded with the
# fixture's JSON followed by its atlas, as the game data holds them.
fuzz_target skeleton_atlas_fuzz "$skeleton_seconds" 2000 build/fuzz/skeleton_atlas_corpus tests/SkeletonRuntime/fixture \
  "tests/fuzz_regressions/skeleton_atlas/*" skeleton-atlas-
mkdir -p build/fuzz/skeleton_json_corpus
cat tests/SkeletonRuntime/fixture/hero.json tests/SkeletonRuntime/fixture/hero.atlas >build/fuzz/skeleton_json_corpus/hero
fuzz_target skeleton_json_fuzz "$skeleton_seconds" 1000 build/fuzz/skeleton_json_corpus "" \
  "tests/fuzz_regressions/skeleton_json/*" skeleton-json-
# Font files loaded as font_add loads them, their first glyphs rendered plain and as SDF; seeded with a
# small DejaVu font (inputs as large as a whole font file).
mkdir -p build/fuzz/font_corpus
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf build/fuzz/font_corpus/
fuzz_target font_fuzz "$font_seconds" 300 build/fuzz/font_corpus "" "tests/fuzz_regressions/font/*" font- -max_len=400000
# The run-time sprite loaders, seeded from tools/fuzz/seeds/sprite/ (a settings byte, then a file);
# they decode through the image decoders, so they share the image targets' time and memory.
fuzz_target sprite_fuzz "$image_seconds" 1500 build/fuzz/sprite_corpus tools/fuzz/seeds/sprite \
  "tests/fuzz_regressions/sprite/*" sprite- -rss_limit_mb=2048
echo "$inputs_run" >build/fuzz/inputs-run
