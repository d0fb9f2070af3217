#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and
# benchmark. Safe to run again: it only asks apt for what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format git python3
  # engine
  libzip-dev zlib1g-dev nlohmann-json3-dev libsndfile1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsamplerate0-dev valgrind
  # JUCE and what Debian's JUCE links against
  juce-modules-source libcurl4-openssl-dev libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgtk-3-dev
  libwebkit2gtk-4.0-dev libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev
  # account client, host and assistant
  libsecret-1-dev libcpp-httplib-dev libsqlite3-dev librubberband-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  # TLS for the loopback test fake (cpp-httplib) and its throwaway certificates
  libssl-dev openssl libbrotli-dev
  # locale sources: a compiler test builds a decimal-comma locale with localedef
  locales
  # peer of the download benchmark (8 connections)
  aria2
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
