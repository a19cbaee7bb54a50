#!/usr/bin/env bash
# Runs the blocks of README.md's "Using the libraries" as a user runs them, and checks
# that its CMake lines are those of examples/CMakeLists.txt.
#
# A block is the ```sh (or ```cmake) block after the line "<!-- library: NAME -->". The
# sh blocks run as written with set -euo pipefail, from the root of a copy of the tree
# (its build trees left out), /opt/latticefhe standing for WORK_DIR/prefix. They run
# with neither PKG_CONFIG_PATH, CMAKE_PREFIX_PATH nor CMAKE_BUILD_TYPE from the caller,
# so they find only what they say and build what no build type gives; CMAKE_GENERATOR,
# CXX and CMAKE_CXX_COMPILER_LAUNCHER, when the caller sets them, stay.
#
# Usage: readme_test.sh SOURCE_DIR WORK_DIR all
#          every sh block in order: the libraries built and installed, the example
#          linked with pkg-config's flags, then built against the install and with the tree;
#        readme_test.sh SOURCE_DIR WORK_DIR installed BUILD_DIR
#          the built tree BUILD_DIR installed in the install block's place, each installed
#          umbrella header compiled alone, then the pkg-config and installed-example blocks.
set -euo pipefail

src=$(realpath "$1") work=$2 mode=$3
readme=$src/README.md
fail() { echo "readme libraries: $*" >&2; exit 1; }

block() {
  awk -v marker="<!-- library: $1 -->" '
    $0 == marker { armed = 1; next }
    armed && !inside && /^```(sh|cmake)$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }
  ' "$readme"
}

# Each line of the README's CMake blocks stands in the example, whose program is gate
# and whose source tree is LATTICE_FHE_SOURCE_DIR.
for name in find-package subdirectory; do
  lines=$(block "$name")
  [ -n "$lines" ] || fail "README.md has no block after <!-- library: $name -->"
  while IFS= read -r line; do
    line=$(sed 's/\bapp\b/gate/; s|path/to/lattice-fhe|${LATTICE_FHE_SOURCE_DIR}|' <<<"$line")
    grep -qxF -- "$line" <(sed 's/^ *//' "$src/examples/CMakeLists.txt") ||
      fail "examples/CMakeLists.txt has no line \"$line\" (README block $name)"
  done <<<"$lines"
done

mkdir -p "$work"
work=$(realpath "$work")
tree=$work/tree prefix=$work/prefix
rm -rf "$tree" "$prefix"
mkdir "$tree"
exclude=(--exclude=./.git --exclude='./build*')
case $work/ in "$src"/*) exclude+=(--exclude="./${work#"$src"/}") ;; esac
tar -C "$src" "${exclude[@]}" -cf - . | tar -C "$tree" -xf -

unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH CMAKE_BUILD_TYPE MAKEFLAGS MFLAGS

run() {
  local name=$1 lines
  lines=$(block "$name")
  [ -n "$lines" ] || fail "README.md has no block after <!-- library: $name -->"
  echo "== $name"
  printf '%s\n' "$lines"
  local rc=0
  (cd "$tree" && bash -euo pipefail -c "${lines//\/opt\/latticefhe/$prefix}") >"$work/$name.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$work/$name.log" >&2
    fail "block $name exited with status $rc (whole output in $work/$name.log)"
  fi
  tail -n 3 "$work/$name.log"
}

case $mode in
  all)
    run install
    ;;
  installed)
    build=$4
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    # An installed header that includes one left out of the install fails here.
    cmake -S "$src/examples/headers" -B "$work/headers" -DCMAKE_PREFIX_PATH="$prefix" >"$work/headers.log"
    cmake --build "$work/headers" -j 2 >>"$work/headers.log" || fail "the installed headers do not compile alone (see $work/headers.log)"
    "$work/headers/ring_main"
    ;;
  *) fail "the mode is all or installed, not $mode" ;;
esac
run pkg-config
run example-installed
if [ "$mode" = all ]; then
  run example-source
fi

# What the blocks configured with no build type is Release.
shopt -s nullglob
for cache in "$tree"/build-*/CMakeCache.txt; do
  grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" ||
    fail "${cache%/CMakeCache.txt} is configured $(grep '^CMAKE_BUILD_TYPE:' "$cache" || echo 'with no build type')"
done
echo "readme libraries: the blocks ran as written ($mode)"
