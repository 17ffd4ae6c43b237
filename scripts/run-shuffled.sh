#!/usr/bin/env bash
# Runs every test program of a build whole, each in one process with its tests in a shuffled order:
#   scripts/run-shuffled.sh <build dir> <seed> [jobs] [repeat]
# ctest runs each test case in a process of its own, which hides a test that depends on what an
# earlier test of the same process left behind (or on a test that ran before it). Here every program
# runs once with --gtest_shuffle --gtest_random_seed=<seed> (1..99999), programs in parallel, in the
# directory and environment ctest gives them. Each program's output goes to <build dir>/shuffled/;
# a failure prints the failed tests and the command that replays that exact order. With repeat > 1
# each program runs its tests that many times over in the one process (--gtest_repeat, each round
# in a new order), which also finds a test that fails after itself.
# A program named in tests/shards.txt runs as that many processes, each a disjoint share of its tests
# (GoogleTest's sharding: every test still runs exactly once), started before the others in the table's
# order: the longest programs, which would otherwise end the stage alone on one core.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: scripts/run-shuffled.sh <build dir> <seed> [jobs] [repeat]}
seed=${2:?usage: scripts/run-shuffled.sh <build dir> <seed> [jobs] [repeat]}
jobs=${3:-$(nproc)}
repeat=${4:-1}
if ! [[ $seed =~ ^[0-9]+$ ]] || ((seed < 1 || seed > 99999)); then
  echo "run-shuffled: the seed must be a number from 1 to 99999, not '$seed'" >&2
  exit 2
fi

if ! [[ $repeat =~ ^[0-9]+$ ]] || ((repeat < 1)); then
  echo "run-shuffled: the repeat count must be a number from 1, not '$repeat'" >&2
  exit 2
fi

[ -d "$dir" ] || { echo "run-shuffled: no build directory $dir" >&2; exit 2; }
logs="$(cd "$dir" && pwd)/shuffled"
rm -rf "$logs"
mkdir -p "$logs"

# One line per test program, from ctest's own list: the program, its working directory, its
# environment and the arguments ctest adds besides the filter (tab-separated; lists joined by \x1f).
# The system's Python when there is one: a version manager's shim on PATH costs a second a start.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
ctest --test-dir "$dir" --show-only=json-v1 | "$python" -c '
import json, sys
shards, order = {}, []
with open(sys.argv[1]) as table:
    for line in table:
        fields = line.split("#")[0].split()
        if len(fields) == 2:
            shards[fields[0]] = max(1, int(fields[1]))
            order.append(fields[0])
programs = {}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if not command or command[0] in programs:
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    args = [a for a in command[1:] if not a.startswith("--gtest_filter=")]
    programs[command[0]] = "\t".join([command[0], props.get("WORKING_DIRECTORY", "."),
                                      "\x1f".join(env), "\x1f".join(args)])
def base(p):
    return p.rsplit("/", 1)[-1]
def rank(p):
    return (order.index(base(p)), p) if base(p) in shards else (len(order), p)
lines = []
for p in sorted(programs, key=rank):
    n = shards.get(base(p), 1)
    # The share goes second: empty fields at the end are the only ones a tab-split read may drop.
    head, rest = programs[p].split("\t", 1)
    lines += ["%s\t%d/%d\t%s" % (head, i, n, rest) for i in range(n)]
print("\n".join(lines))
' tests/shards.txt >"$logs/programs.txt"

count=$(cut -f1 "$logs/programs.txt" | sort -u | wc -l)
echo "shuffled: $count test programs of $dir, each whole with --gtest_shuffle --gtest_random_seed=$seed" \
  "--gtest_repeat=$repeat ($jobs at a time)"

run_one() {
  local program=$1 cwd=$2 env=$3 args=$4 shard=$5 seed=$6 logs=$7 repeat=$8
  local name log status
  name=$(basename "$program")
  local -a envs=() extra=()
  [ -n "$env" ] && IFS=$'\x1f' read -r -a envs <<<"$env"
  if [ "${shard#*/}" != 1 ]; then
    envs+=("GTEST_SHARD_INDEX=${shard%/*}" "GTEST_TOTAL_SHARDS=${shard#*/}")
    name="$name.shard${shard%/*}of${shard#*/}"
  fi
  log="$logs/$name.log"
  [ -n "$args" ] && IFS=$'\x1f' read -r -a extra <<<"$args"
  printf 'cd %q && env' "$cwd" >"$logs/$name.replay"
  [ ${#envs[@]} -gt 0 ] && printf ' %q' "${envs[@]}" >>"$logs/$name.replay"
  printf ' %q' "$program" "${extra[@]}" --gtest_shuffle --gtest_random_seed="$seed" --gtest_repeat="$repeat" \
    >>"$logs/$name.replay"
  local start=$SECONDS
  status=0
  (cd "$cwd" && env "${envs[@]}" timeout $((1200 * repeat)) "$program" "${extra[@]}" --gtest_shuffle \
    --gtest_random_seed="$seed" --gtest_repeat="$repeat" >"$log" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "shuffled: $name passed ($((SECONDS - start))s)"
  else
    echo "$name" >>"$logs/failed.txt"
    echo "shuffled: $name FAILED with status $status ($((SECONDS - start))s); output in $log"
  fi
}
export -f run_one

tr '\n' '\0' <"$logs/programs.txt" |
  xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r p s c e a <<<"$1"; run_one "$p" "$c" "$e" "$a" "$s" "$2" "$3" "$4"' \
    _ {} "$seed" "$logs" "$repeat"

if [ -s "$logs/failed.txt" ]; then
  echo
  while read -r name; do
    log="$logs/$name.log"
    echo "---- $name (seed $seed): failed tests"
    grep -E '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log" || tail -n 30 "$log"
    echo "     replay: ($(cat "$logs/$name.replay"))"
  done <"$logs/failed.txt"
  echo "shuffled: $(wc -l <"$logs/failed.txt") runs of the $count test programs failed with seed $seed"
  exit 1
fi
echo "shuffled: all $count test programs passed with seed $seed"
