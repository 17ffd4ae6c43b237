#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   build/release  optimised with assertions, memory-manager pools on (plus the benchmarks)
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer, memory manager routed to malloc
#   build/tsan     ThreadSanitizer, the multi-threaded tests only
#   build/fuzz     clang with libFuzzer: the game data fuzz target, run for 60 s
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=${QX_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_NOHASHDIR=1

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

configure_and_build build/release
run_tests build/release

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_and_build build/asan -DQX_SANITIZE=ON -DQX_BUILD_BENCH=OFF
run_tests build/asan

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_and_build build/tsan -DQX_TSAN=ON -DQX_BUILD_BENCH=OFF
run_tests build/tsan

# The game data loader under libFuzzer (clang) for a minute: regression files first, then the corpus.
QX_JOBS=$JOBS scripts/fuzz.sh 60

echo "all configurations built and tested in $(( $(date +%s) - start ))s"
