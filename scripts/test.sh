#!/usr/bin/env bash
# Installs what is missing, tests the layer checker and checks the layer rule, builds every configuration
# and runs every test:
#   build/release  optimised with assertions, memory-manager pools on (plus the benchmarks); each test
#                  program runs whole with its tests shuffled (scripts/run-shuffled.sh), programs in
#                  parallel, with a seed printed for replaying: QX_SHUFFLE_SEED=<seed> picks it, else
#                  it is derived from the commit and the day. QX_PER_CASE=1 also runs every case in a
#                  process of its own first (ctest), which finds a test that leans on another's leftovers
#   build/asan     clang, AddressSanitizer + UndefinedBehaviorSanitizer, memory manager routed to
#                  malloc, and the libFuzzer targets: each test program runs whole, shuffled with the
#                  next seed; then every kept finding and corpus file is replayed and each fuzz target
#                  runs for a bounded number of inputs from a seed derived from the commit, so that
#                  one commit always gives one result (scripts/fuzz.sh alone fuzzes by time)
#   build/tsan     ThreadSanitizer, the multi-threaded tests only
# The sanitizer build is made while the release tests run, and the thread-sanitizer build and then the
# release build's benchmarks (left out of its first build) while the sanitizer tests run, each at the
# idle scheduling class: the test stages leave a core idle much of the time (peers and audio waiting
# on the clock, runners pacing their frames), and a build at that class gets a core only when no test
# wants it, so the tests keep their timing.
# At the end a table gives each stage's time and the number of test cases (or fuzz inputs) it ran.
# Tests that need an X display start their own Xvfb; here one that cannot start fails the test
# instead of skipping it (QX_REQUIRE_DISPLAY, tests/support/DisplayRequirement.h).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

JOBS=${QX_JOBS:-$(nproc)}
# The system's Python, as the build's configure step takes it: a version manager's shim ahead on PATH
# costs a second or more of processor at every start.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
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

# Each stage's name, seconds and cases, printed as a table at the end (also when a stage fails).
stage_names=()
stage_seconds=()
stage_cases=()
stage_start=0
begin_stage() { stage_start=$(date +%s); }
end_stage() { stage_names+=("$1"); stage_seconds+=($(( $(date +%s) - stage_start ))); stage_cases+=("${2:--}"); }
print_stages() {
  local status=$? i
  # A build still running beside the tests when a stage failed is stopped with the run.
  [ -z "${beside_pid:-}" ] || kill -- "-$beside_pid" 2>/dev/null || true
  echo
  printf '%-32s %8s %8s\n' stage seconds cases
  for i in "${!stage_names[@]}"; do
    printf '%-32s %8s %8s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_cases[$i]}"
  done
  [ "$status" -eq 0 ] || echo "(the run stopped in the stage after the last one listed, status $status)"
}
beside_pid=
trap print_stages EXIT

# The number of test cases a shuffled run of a build ran (the sum over its programs' logs).
shuffled_cases() {
  cat "$1"/shuffled/*.log 2>/dev/null | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' |
    awk '{ n += $1 } END { print n + 0 }'
}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
}

# beside <log> <command...>: runs a command (a build) in the background at the idle scheduling class
# (else at the lowest priority), in a process group of its own so that a failed run can stop it, its
# output kept in <log>; wait_beside collects it. Functions it runs are exported.
beside() {
  local log=$1; shift
  rm -f "$log.result"
  setsid bash -c '
    log=$1; shift
    chrt --idle -p 0 $$ >/dev/null 2>&1 || renice -n 19 -p $$ >/dev/null 2>&1 || true
    start=$(date +%s)
    status=0
    "$@" >"$log" 2>&1 || status=$?
    echo "$(( $(date +%s) - start )) $status" >"$log.result"
  ' beside "$log" "$@" &
  beside_pid=$!
}
# wait_beside <log> <stage name>: waits for what beside started, prints its output, and records its
# time as a stage (its own seconds, most of them beside the tests) and the time waited for it after
# them as another; a failure ends the run.
wait_beside() {
  local log=$1 name=$2 waited seconds status
  waited=$(date +%s)
  wait "$beside_pid" || true
  beside_pid=
  cat "$log"
  read -r seconds status <"$log.result" || { seconds=0; status=1; }
  stage_names+=("$name (beside)")
  stage_seconds+=("$seconds")
  stage_cases+=(-)
  stage_names+=("$name (after)")
  stage_seconds+=($(( $(date +%s) - waited )))
  stage_cases+=(-)
  [ "$status" -eq 0 ] || { echo "$name failed with status $status" >&2; exit "$status"; }
}
# The thread-sanitizer build, then the release build's benchmarks, which no test needs.
tsan_and_benchmarks() {
  configure_and_build build/tsan -DQX_TSAN=ON -DQX_BUILD_BENCH=OFF &&
    cmake --build build/release -j "$JOBS" --target bench/all
}
export JOBS
export -f configure_and_build tsan_and_benchmarks

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 300
}

mkdir -p build
start=$(date +%s)

# The layer checker's own tests on scratch trees, then the layer rule of docs/ARCHITECTURE.md on this
# one: includes, then the symbols of the release build's objects.
begin_stage
"$PYTHON" tests/scripts/check_layers_test.py 2>&1 | tee build/check_layers_test.log
end_stage "layer checker's tests" "$(sed -n 's/^Ran \([0-9]*\) tests\{0,1\} in .*/\1/p' build/check_layers_test.log)"
begin_stage
"$PYTHON" scripts/check_layers.py
end_stage "layer rule (includes)"

begin_stage
cmake -S . -B build/release -G Ninja -DQX_BENCH_IN_ALL=OFF >build/release.configure.log 2>&1 ||
  { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$JOBS"
end_stage "release build"
begin_stage
"$PYTHON" scripts/check_layers.py --objects build/release
end_stage "layer rule (objects)"
if [ "${QX_PER_CASE:-0}" = 1 ]; then
  begin_stage
  run_tests build/release
  end_stage "release per case" "$(ctest --test-dir build/release -N | sed -n 's/^Total Tests: //p')"
fi

# intercept_tls_get_addr=0: the leak checker's tracking of dynamically loaded libraries' thread-local
# storage misreads the main thread's TLS vector once a GL driver with thread-local storage has been
# unloaded and loaded again in one process, and the checker itself then crashes at exit (seen in the
# GL program in some test orders); our own thread-local storage is the executable's and still scanned.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A build/asan left from when it was a g++ build is started afresh: CMake keeps the compiler it found first.
if [ -f build/asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:FILEPATH=.*clang++' build/asan/CMakeCache.txt; then
  rm -rf build/asan
fi
CC=clang CXX=clang++ beside build/asan.build.log configure_and_build build/asan -DQX_SANITIZE=ON -DQX_FUZZ=ON \
  -DQX_BUILD_BENCH=OFF
begin_stage
scripts/run-shuffled.sh build/release "$SHUFFLE_SEED" "$JOBS"
end_stage "release tests" "$(shuffled_cases build/release)"
wait_beside build/asan.build.log "asan+fuzz build"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
beside build/tsan.build.log tsan_and_benchmarks
begin_stage
scripts/run-shuffled.sh build/asan "$(( SHUFFLE_SEED % 99999 + 1 ))" "$JOBS"
end_stage "asan tests" "$(shuffled_cases build/asan)"
wait_beside build/tsan.build.log "tsan+bench build"

begin_stage
run_tests build/tsan
end_stage "tsan tests" "$(ctest --test-dir build/tsan -N | sed -n 's/^Total Tests: //p')"

# The fuzz targets: kept findings and corpus replayed, then bounded runs from the commit's seed.
begin_stage
QX_JOBS=$JOBS QX_FUZZ_SEED=$SHUFFLE_SEED QX_FUZZ_BUILD=build/asan scripts/fuzz.sh
end_stage "fuzz" "$(cat build/fuzz/inputs-run 2>/dev/null || echo -)"

echo "all configurations built and tested in $(( $(date +%s) - start ))s"
