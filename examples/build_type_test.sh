#!/usr/bin/env bash
# Configures this tree and the example (with the tree as a subdirectory) under a table
# of build-type choices, and checks the type each build tree records and the flags its
# compile commands carry: Release (-O3) when nothing is chosen; a type chosen, on the
# command line or in the environment, at the first configure or a later one, an empty
# one too, kept; nothing entered for a multi-configuration generator.
#
# Usage: build_type_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

src=$1 work=$2
fail() { echo "build type: $*" >&2; exit 1; }
unset CMAKE_BUILD_TYPE
rm -rf "$work"
mkdir -p "$work"

lean=(-DLATTICE_FHE_BUILD_TESTS=OFF -DLATTICE_FHE_BUILD_BENCHMARKS=OFF -DLATTICE_FHE_BUILD_PROGRAMS=OFF)

configure() {  # configure NAME SOURCE ARGS...
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$work/$name" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >>"$work/$name.log" 2>&1 ||
    fail "$name: configure failed (see $work/$name.log)"
}

# check NAME TYPE FLAGS: TYPE the cached CMAKE_BUILD_TYPE ("-" for no entry), FLAGS what
# every compile command holds: -O3, -g (and no -O) or none (neither).
check() {
  local name=$1 want=$2 flags=$3 cache=$work/$1/CMakeCache.txt got
  got=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
  grep -q '^CMAKE_BUILD_TYPE:' "$cache" || got=-
  [ "$got" = "$want" ] || fail "$name: the build type is \"$got\", not \"$want\""
  [ "$flags" = "-" ] && return
  local commands all matching
  commands=$(grep '"command":' "$work/$name/compile_commands.json")
  all=$(wc -l <<<"$commands")
  case $flags in
    -O3) matching=$(grep -c -- ' -O3 ' <<<"$commands" || true) ;;
    -g) matching=$(grep -- ' -g ' <<<"$commands" | grep -vc -- ' -O[0-9s] ' || true) ;;
    none) matching=$(grep -Evc -- ' (-g|-O[0-9s]) ' <<<"$commands" || true) ;;
  esac
  [ "$all" -gt 1 ] && [ "$matching" -eq "$all" ] ||
    fail "$name: $matching of $all compile commands have the flags of $flags"
}

# The tree configured with the libraries alone, the example with the tree as a subdirectory.
#     name           what     first configure's choice   environment            type     flags
cases=(
  "tree-none       tree     -                          -                      Release  -O3"
  "tree-debug      tree     -DCMAKE_BUILD_TYPE=Debug   -                      Debug    -g"
  "tree-empty      tree     -DCMAKE_BUILD_TYPE=        -                      ''       none"
  "tree-env        tree     -                          CMAKE_BUILD_TYPE=Debug Debug    -g"
  "example-none    example  -                          -                      Release  -O3"
  "example-empty   example  -DCMAKE_BUILD_TYPE=        -                      ''       none"
)
for c in "${cases[@]}"; do
  read -r name what choice env type flags <<<"$c"
  [ "$type" = "''" ] && type=
  if [ "$what" = tree ]; then
    argv=("$src" "${lean[@]}")
  else
    argv=("$src/examples" -DLATTICE_FHE_SOURCE_DIR="$src")
  fi
  [ "$choice" = - ] || argv+=("$choice")
  if [ "$env" = - ]; then
    configure "$name" "${argv[@]}"
  else
    (export "${env?}"; configure "$name" "${argv[@]}")
  fi
  check "$name" "$type" "$flags"
done

# A later configure keeps what the first entered, and takes a type chosen then, an empty one too.
configure tree-none "$src"
check tree-none Release -O3
configure tree-none "$src" -DCMAKE_BUILD_TYPE=
check tree-none "" none
configure tree-none "$src"
check tree-none "" none

if command -v ninja >/dev/null; then
  configure tree-multi "$src" -G "Ninja Multi-Config" "${lean[@]}"
  check tree-multi - -
fi
echo "build type: ${#cases[@]} first configures, a reconfigured tree and a multi-configuration one as chosen"
