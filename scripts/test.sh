#!/usr/bin/env bash
# Installs what is missing, checks the layer rule, builds every configuration and runs every test:
#   build/release  optimised with assertions, memory-manager pools on (plus the benchmarks); its
#                  tests run twice: each case alone (ctest), then each test program whole with its
#                  tests shuffled (scripts/run-shuffled.sh), with a seed printed for replaying:
#                  QX_SHUFFLE_SEED=<seed> picks it, else it is derived from the commit and the day
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer, memory manager routed to malloc; each
#                  test program runs whole, shuffled with the next seed (a sanitized start costs
#                  far more than the test itself, and the release stage already runs each case alone)
#   build/tsan     ThreadSanitizer, the multi-threaded tests only
#   build/fuzz     clang with libFuzzer: the game data and JSON fuzz targets, run for 60 s, then
#                  each image decoder's target for 8 s (scripts/fuzz.sh alone gives them 60 s each)
# Tests that need an X display start their own Xvfb; here one that cannot start fails the test
# instead of skipping it (QX_REQUIRE_DISPLAY, tests/support/DisplayRequirement.h).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=${QX_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_NOHASHDIR=1
export QX_REQUIRE_DISPLAY=1

# The shuffled runs' seed (1..99999): given, else from the commit and the day of the run (days since
# 1970, UTC), so that different commits try different orders and so does the same commit run again on
# another day; the seed is printed, and QX_SHUFFLE_SEED replays it.
day=$(( $(date -u +%s) / 86400 ))
if [ -n "${QX_SHUFFLE_SEED:-}" ]; then
  SHUFFLE_SEED=$QX_SHUFFLE_SEED
elif head=$(git rev-parse HEAD 2>/dev/null); then
  SHUFFLE_SEED=$(( (16#${head:0:7} + day * 7919) % 99999 + 1 ))
else
  SHUFFLE_SEED=$(( day % 99999 + 1 ))
fi
echo "test order seed: $SHUFFLE_SEED (replay with QX_SHUFFLE_SEED=$SHUFFLE_SEED scripts/test.sh," \
  "or scripts/run-shuffled.sh build/release $SHUFFLE_SEED)"

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 300
}

mkdir -p build
start=$(date +%s)

# The layer rule of docs/ARCHITECTURE.md: includes, then the symbols of the release build's objects.
python3 scripts/check_layers.py
configure_and_build build/release
python3 scripts/check_layers.py --objects build/release
run_tests build/release
scripts/run-shuffled.sh build/release "$SHUFFLE_SEED" "$JOBS"

# intercept_tls_get_addr=0: the leak checker's tracking of dynamically loaded libraries' thread-local
# storage misreads the main thread's TLS vector once a GL driver with thread-local storage has been
# unloaded and loaded again in one process, and the checker itself then crashes at exit (seen in the
# GL program in some test orders); our own thread-local storage is the executable's and still scanned.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_and_build build/asan -DQX_SANITIZE=ON -DQX_BUILD_BENCH=OFF
scripts/run-shuffled.sh build/asan "$(( SHUFFLE_SEED % 99999 + 1 ))" "$JOBS"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_and_build build/tsan -DQX_TSAN=ON -DQX_BUILD_BENCH=OFF
run_tests build/tsan

# The game data loader under libFuzzer (clang) for a minute, then each image decoder for a short
# slice: regression files first, then the corpus.
QX_JOBS=$JOBS scripts/fuzz.sh 60 8

echo "all configurations built and tested in $(( $(date +%s) - start ))s"
