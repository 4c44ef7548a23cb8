#!/bin/sh
# Installs every build and test dependency from Debian packages. Idempotent:
# when every package is already present it changes nothing and asks no network.
set -eu
PKGS="cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev \
qt6-base-dev libgl-dev libpugixml-dev libzip-dev nlohmann-json3-dev libcli11-dev zip unzip \
python3 python3-dbf python3-dbfread libdbd-xbase-perl \
clang libclang-rt-dev xvfb xauth attr postgresql libpq-dev openbox \
libcurl4-openssl-dev libcpp-httplib-dev libssl-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "setup: missing packages:$missing (run as root to install them)" >&2; exit 1; fi
else SUDO=""; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
