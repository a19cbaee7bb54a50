#!/usr/bin/env bash
# Checks that the vector instructions of a static library stay in its vector objects
# (*_avx2*, *_avx512*), which are reached only after the run-time processor check:
#  - a portable object holds no VEX or EVEX instruction;
#  - a function a vector object shares with others (weak, as an inline function of a
#    common header or a library template) holds none either, since the linker may take
#    that copy for every caller;
#  - a vector object runs nothing at load time (no static constructors).
# Usage: check_vector_objects.sh <library.a>
set -euo pipefail
lib=$1
objdump -d --no-show-raw-insn "$lib" | awk -v lib="$lib" '
  /^In archive / { next }
  /^[^ \t].*:[ \t]+file format / { member = $1; sub(/:$/, "", member); next }
  /^[0-9a-f]+ <.*>:$/ { sym = $2; gsub(/^<|>:$/, "", sym); next }
  /^[ \t]+[0-9a-f]+:\t/ {
    split($0, f, "\t"); insn = f[2]
    if (insn ~ /^(v|k)[a-z]/) print member, sym
  }' | sort -u > "${TMPDIR:-/tmp}/vector_insns.$$"
weak=$(nm --defined-only -A "$lib" 2>/dev/null | awk '$(NF-1) == "W" { n = split($1, p, ":"); print p[n-1], $NF }' | sort -u)
status=0
while read -r member sym; do
  case $member in
    *_avx2*|*_avx512*)
      if grep -qxF "$member $sym" <<<"$weak"; then
        echo "shared function with vector code: $sym in $member"; status=1
      fi ;;
    *) echo "vector code in a portable object: $sym in $member"; status=1 ;;
  esac
done < "${TMPDIR:-/tmp}/vector_insns.$$"
rm -f "${TMPDIR:-/tmp}/vector_insns.$$"
for member in $(ar t "$lib" | grep -E '_avx(2|512)'); do
  if objdump -h "$lib" 2>/dev/null | awk -v m="$member" '/file format/ { cur = $1 } /init_array/ && cur == m":" { found = 1 } END { exit !found }'; then
    echo "static constructor in a vector object: $member"; status=1
  fi
done
exit $status
