#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
#   scripts/install-deps.sh [--bench] [--fuzz]
# --bench adds what the benchmarks need, --fuzz the clang toolchain of the fuzz
# targets. Quick when everything is already present: apt-get runs only for
# missing packages.
set -euo pipefail

bench=0 fuzz=0
for arg in "$@"; do
  case $arg in
    --bench) bench=1 ;;
    --fuzz) fuzz=1 ;;
    *) echo "usage: $0 [--bench] [--fuzz]" >&2; exit 2 ;;
  esac
done

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libdeflate-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev
  nodejs npm
  # build-time assets: sound effects and pictures
  sox libsox-fmt-mp3 lame librsvg2-bin
  # build-time: the Stream Deck packages are zipped by Debian's Python
  python3
  # tests: browser, display, protobuf fixtures, network namespaces
  chromium xvfb xauth protobuf-compiler python3-protobuf iproute2
  # tests: the window engine tests make their media files with gst-launch-1.0;
  # the cut tests measure their clips with gst-discoverer-1.0
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  # the LIVE simulator (tools/live-sim), for the demo and the live session tests
  python3-websockets openssl
  # the window's media players and the trim tool's recorder (GStreamer under WebKitGTK):
  # H.264/AAC (MP4, MOV, M4A) through libav, VP8/VP9/Opus/Vorbis/MP3/WAV through base and good
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # the program's own video cutter (peldra-cut) links GStreamer's core library
  libgstreamer1.0-dev
  # emoji in viewers' names and chat: the pages fall back to Noto Color Emoji on Linux
  fonts-noto-color-emoji
  # the Debian package (CPack's DEB generator, dpkg-shlibdeps) and its validators
  dpkg-dev fakeroot desktop-file-utils appstream lintian
  # OBS control: the password in the Secret Service (libsecret); its tests run the
  # real OBS and a headless keyring on a private D-Bus session
  libsecret-1-dev obs-studio gnome-keyring dbus-daemon
)
# benchmarks: nginx and wrk for the server, Google Benchmark and libprotobuf for the decoder
[ $bench -eq 1 ] && packages+=(nginx-light wrk libbenchmark-dev libprotobuf-dev)
# fuzz targets (libFuzzer; clang 16 is the first that builds std::expected)
[ $fuzz -eq 1 ] && packages+=(clang-16 libclang-rt-16-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere than Debian; a working node and npm are enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
