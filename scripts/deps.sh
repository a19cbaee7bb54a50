#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks use, and those
# named as arguments (make test-clang: the compiler). Idempotent: does nothing when every
# package is already installed.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev
  libgmp-dev libmpfr-dev
  libb2-dev libssl-dev
  nlohmann-json3-dev
  libcpp-httplib-dev libsqlite3-dev
  curl
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
