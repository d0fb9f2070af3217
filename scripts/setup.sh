#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and
# benchmark, then the npm packages of the page tests, the assistant page's
# assets and the JS format (npm ci). Safe to run again: it only asks apt and
# npm for what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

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
  # audio formats JUCE lacks on Linux (M4A, AAC, Opus), and the tool that makes their test files
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  gnome-keyring dbus dbus-x11 libsecret-tools
  # a display for the web-view windows in tests, and for the window
  # measurements a desktop's accessibility bus (scripts/measure-windows.sh)
  xvfb xauth at-spi2-core libglib2.0-bin
  # a DAW's VST3 scanner for the bundles' load checks
  ardour
  # TLS for the loopback test fake (cpp-httplib) and its throwaway certificates
  libssl-dev openssl libbrotli-dev
  # locale sources: a compiler test builds a decimal-comma locale with localedef
  locales
  # peer of the download benchmark (8 connections)
  aria2
  # peer of the preview benchmark's drag-out files (the same stretcher library)
  rubberband-cli
  # web scripts: the page font built from Manrope with pyftsubset (fontTools,
  # WOFF2 through brotli); page tests in headless chromium
  fonts-manrope python3-fonttools python3-brotli chromium
  # the assistant page's logos, rendered from their drawings at build time
  librsvg2-bin
  # a typeface for the native window's text when tests draw it into images
  fonts-dejavu-core
)
# Node and npm for the page tests, unless a node is already there (Debian's
# npm would conflict with a node that brings its own).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages, exactly as locked: the page tests' (playwright-core drives
# Debian's chromium and downloads no browser of its own; axe-core checks
# accessibility), the assistant page's assets (icons, serif typeface) and
# the JS format's (prettier, run by scripts/format.sh).
# A folder is installed again whenever its lock file changed.
for dir in tests/web assistant/web/build scripts/js-format; do
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  have=$(cat "$dir/node_modules/.oq-lock-sha256" 2>/dev/null || true)
  if [[ "$want" != "$have" ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund && echo "$want" >node_modules/.oq-lock-sha256)
  fi
done
