#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: quick when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  juce-modules-source juce-tools
  libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lv2-dev lilv-utils
  libcpp-httplib-dev libssl-dev libbrotli-dev chromium
  libwebkit2gtk-4.0-dev libgtk-3-dev   # the editor's web view, at build and at run time
  xvfb xauth                           # an X server of their own for the window tests
  xclip                                # screenshots to the clipboard, at run time and in the tests
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev   # MP4 recording (H.264 through libx264, AAC)
  ffmpeg                               # ffprobe and decoding in the recorder's tests
  mda-lv2                              # real plug-ins for the hosting tests, both trees
  python3   # run.sh reads the render summary with it
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from elsewhere than Debian (its own npm inside): only a machine without npm gets Debian's.
command -v npm > /dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test's driver, into the project's own folder (never committed).
browser="$(dirname "$0")/../tests/editor/browser"
if [ ! -d "$browser/node_modules/playwright-core" ]; then
  echo "setup: installing the browser test's driver"
  npm install --prefix "$browser" --no-audit --no-fund --silent
fi
