#!/bin/sh
# Installs the Debian packages the project needs to build and test.
# As root it installs what is missing; otherwise it names the missing
# packages and fails, so that nothing half-configured follows.
set -eu

packages="cmake ninja-build g++ make libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev libbenchmark-dev hyperfine"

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
