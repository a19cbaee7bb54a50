#!/usr/bin/env bash
# Installs what the arm64 cross build and its emulated tests need: CMake and Debian's aarch64
# cross compilers, qemu-user and debootstrap on the host, and an arm64 root at $1 with
# the libraries the build links (the host's Debian release, so that they match the
# cross compilers). The root is a debootstrap download unpacked as a plain tree: no
# arm64 package is installed on the host, so its own packages keep their versions (an
# arm64 install beside them would move them to those of their arm64 twins).
# Idempotent: does nothing when the packages are installed and the root is complete.
set -euo pipefail
root=${1:?usage: aarch64_root.sh <root directory>}
mirror=${AARCH64_MIRROR:-http://deb.debian.org/debian}
host_packages=(cmake pkg-config g++-aarch64-linux-gnu qemu-user debootstrap)
root_packages=(libgmp-dev libmpfr-dev libb2-dev libssl-dev libgtest-dev nlohmann-json3-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?no Debian release in /etc/os-release}")
want="$suite ${root_packages[*]}"
stamp="$root/.complete"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi

echo "making the arm64 root $root ($suite)"
$SUDO rm -rf "$root"
$SUDO mkdir -p "$(dirname "$root")"
work=$($SUDO mktemp -d "$root.XXXXXX")
log=$(mktemp)
trap '$SUDO rm -rf "$work"; rm -f "$log"' EXIT
include=$(IFS=,; echo "${root_packages[*]}")
# The first stage only: it resolves and fetches the packages and unpacks the base system,
# which needs no arm64 processor.
$SUDO debootstrap --variant=minbase --arch=arm64 --foreign --include="$include" "$suite" "$work" "$mirror" \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# The packages the first stage leaves unpacked, through the root's /lib -> usr/lib links.
for deb in "$work"/var/cache/apt/archives/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | $SUDO tar -x --keep-directory-symlink -C "$work"
done
$SUDO rm -rf "$work"/var/cache/apt/archives/*.deb
# Links to absolute paths (libm.so -> /lib/aarch64-linux-gnu/libm.so.6) made relative, so
# that they point into the root wherever it is.
find "$work/usr/lib" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  $SUDO ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$work$target")" "$link"
done
echo "$want" | $SUDO tee "$work/.complete" >/dev/null
$SUDO mv "$work" "$root"
rm -f "$log"
trap - EXIT
