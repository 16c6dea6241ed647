#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# The X tools run the manager on a virtual screen: Xvfb, xwininfo (x11-utils)
# finds its window, xdotool clicks it, imagemagick's import takes its picture.
set -euo pipefail

packages=(
  cmake g++ make pkg-config git
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  libudev-dev umockdev libumockdev-dev
  fonts-dejavu-core
  clang-14 libclang-rt-14-dev
  linux-image-amd64 qemu-system-x86 busybox-static e2fsprogs cpio libcap2-bin
  xvfb x11-utils xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
