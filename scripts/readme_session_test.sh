#!/usr/bin/env bash
# Runs one worked session of README.md against the built programs and checks that it
# prints what the README shows.
#
# A session is the ```sh block after the line "<!-- session: NAME -->". Its lines
# "#> TEXT" are the output of the commands above them, in order; "…" in TEXT stands
# for any text (ids, times). The commands run as written, from the repository's root,
# with set -euo pipefail, the paths build/fhe/cmd/... pointed at BUILD_DIR, and TMPDIR
# inside this test's own directory, so that what the session makes with mktemp goes
# when the test ends, however it ends. A session must end within 60 s.
#
# Usage: readme_session_test.sh SOURCE_DIR BUILD_DIR NAME
set -euo pipefail

src=$1 build=$2 name=$3
readme=$src/README.md
fail() { echo "readme session $name: $*" >&2; exit 1; }

work=$(mktemp -d)
# The session's own trap stops its servers; timeout's group kill covers a hung one.
trap 'rm -rf "$work"' EXIT

block=$(awk -v marker="<!-- session: $name -->" '
  $0 == marker { armed = 1; next }
  armed && !inside && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }
' "$readme")
[ -n "$block" ] || fail "README.md has no \`\`\`sh block after <!-- session: $name -->"

# A session's servers listen on port 0 and take the port the system gives from their
# log, so that a session runs beside any server on this machine (`make run`'s kessor on
# 8448, a vault on 8090, another checkout's tests): a fixed port could be another
# process's, and the session would test that process.
if fixed=$(grep -o '127\.0\.0\.1:[1-9][0-9]*' <<<"$block"); then
  fail "names the fixed address $(head -n1 <<<"$fixed"): its servers must listen on port 0"
fi

for prog in $(grep -o 'build/fhe/cmd/[^ ]*' <<<"$block" | sort -u); do
  [ -x "$build/${prog#build/}" ] || fail "$build/${prog#build/} is not built"
done

{
  cat <<'END'
set -euo pipefail
# Servers the session started in the background end with it, on every way out.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
trap 'exit 143' TERM
END
  echo "${block//build\/fhe\/cmd\//"$build"/fhe/cmd/}"
} >"$work/session.sh"
mkdir "$work/tmp"

rc=0
(cd "$src" && TMPDIR=$work/tmp timeout -k 5 60 bash "$work/session.sh") >"$work/out" 2>"$work/err" || rc=$?
if [ "$rc" -ne 0 ]; then
  [ "$rc" -eq 124 ] && echo "readme session $name: did not end within 60 s" >&2
  echo "--- output:" >&2; cat "$work/out" >&2
  echo "--- errors:" >&2; cat "$work/err" >&2
  fail "exited with status $rc"
fi

mapfile -t want < <(sed -n 's/^#> //p' <<<"$block")
mapfile -t got <"$work/out"
[ "${#want[@]}" -gt 0 ] || fail "the session shows no output (#> lines)"
ok=1
for i in "${!want[@]}"; do
  # The shown line as a glob (unquoted below): its own *, ? and [ ] match themselves,
  # … anything.
  pattern=$(sed 's/[][*?\\]/\\&/g; s/…/*/g' <<<"${want[$i]}")
  # shellcheck disable=SC2053
  if [ "$i" -ge "${#got[@]}" ] || [[ ${got[$i]} != $pattern ]]; then
    echo "line $((i + 1)): README shows  ${want[$i]}" >&2
    echo "line $((i + 1)): session printed ${got[$i]-<nothing>}" >&2
    ok=0
  fi
done
[ "${#got[@]}" -eq "${#want[@]}" ] || {
  echo "the session printed ${#got[@]} lines, README shows ${#want[@]}" >&2
  ok=0
}
[ "$ok" -eq 1 ] || fail "output differs from README.md"
echo "readme session $name: ${#want[@]} lines as shown"
