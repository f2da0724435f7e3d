#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and those named as arguments. With ARQ_WITH_RECOMMENDS=1 the packages they
# recommend come too (Wine's fonts, so windows show their texts). A package
# named NAME:i386 (wine32:i386, 32-bit Windows programs under Wine) adds the
# i386 architecture to dpkg first.
set -euo pipefail
# pkg-config and dpkg-dev (dpkg-shlibdeps) for the installation and package tests;
# busybox-static for the launcher run in an empty root.
packages=(cmake g++ gcc clang libgtest-dev libgmock-dev libclang-rt-14-dev pkg-config dpkg-dev
  busybox-static "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  for package in "${missing[@]}"; do
    if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo_cmd dpkg --add-architecture i386
    fi
  done
  $sudo_cmd apt-get update
  recommends=--no-install-recommends
  [ "${ARQ_WITH_RECOMMENDS:-0}" = 1 ] && recommends=--install-recommends
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "$recommends" "${missing[@]}"
fi
