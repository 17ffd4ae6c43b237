#!/usr/bin/env bash
# Compiles a test unit whose command line was written for g++ with clang++ instead. CMake calls it as a
# compiler launcher:  test-cxx.sh <clang++> [<launcher> ...] -- <g++> <arguments>
# The options only g++ knows are dropped and g++'s defaults that clang only takes when asked are added
# (sized deallocation, so that deletes reach the same replaced operators as the runtime's); everything
# else (definitions, includes, warnings as errors, the dependency file) is clang's too.
set -euo pipefail
clang=$1
shift
launcher=()
while [ "$1" != -- ]; do
  launcher+=("$1")
  shift
done
shift 2
args=(-fsized-deallocation)
for a in "$@"; do
  case $a in
    -Wno-subobject-linkage) ;;
    *) args+=("$a") ;;
  esac
done
exec "${launcher[@]}" "$clang" "${args[@]}"
