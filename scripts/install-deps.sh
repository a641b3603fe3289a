#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet, and a
# no-op when everything is there already.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-dejavu-core imagemagick poppler-utils
  mariadb-server default-libmysqlclient-dev libmysql++-dev
  libssl-dev libasound2-dev libsecret-1-dev
  ffmpeg libavcodec-dev libavutil-dev
  libisofs-dev libburn-dev xorriso
  libjpeg62-turbo-dev
  xvfb x11-xserver-utils dbus-daemon xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
