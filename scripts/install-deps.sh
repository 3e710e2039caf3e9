#!/bin/sh
# Installs the Debian packages the project needs to build and test.
# As root it installs what is missing; otherwise it names the missing
# packages and fails, so that nothing half-configured follows.
# Usage: install-deps.sh [libcxx] [windows]
#   libcxx   also clang 14 with libc++ (the compiler and library of macOS)
#   windows  also the mingw-w64 cross compiler and wine, to run the Windows build
set -eu

packages="cmake ninja-build ccache g++ make libgtest-dev libgmock-dev nlohmann-json3-dev hyperfine python3 python3-junitparser strace"
for extra in "$@"; do
  case "$extra" in
    libcxx) packages="$packages clang-14 libc++-14-dev libc++abi-14-dev googletest" ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix wine64 googletest" ;;
    *) echo "install-deps.sh: unknown package set: $extra" >&2; exit 2 ;;
  esac
done

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086 # one word per package
apt-get install -y -qq --no-install-recommends $missing >/dev/null
