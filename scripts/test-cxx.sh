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
# The precompiled header is made by clang too. g++'s command for it (-x c++-header, -include <header>, an
# empty source, output <header>.gch) passes the header to clang's front end directly: the driver would
# read a -include through the <header>.gch beside it, which is the old one being replaced. Its time
# stamps stay out of it so that ccache may reuse it; the units then find it beside the header, as g++'s.
header_build=0
for a in "$@"; do
  [ "$a" = c++-header ] && header_build=1
done
[ "$header_build" = 1 ] && args+=(-Xclang -fno-pch-timestamp)
for a in "$@"; do
  case $a in
    -Wno-subobject-linkage) ;;
    -include) if [ "$header_build" = 1 ]; then args+=(-Xclang -include -Xclang); else args+=("$a"); fi ;;
    *) args+=("$a") ;;
  esac
done
exec "${launcher[@]}" "$clang" "${args[@]}"
