#!/usr/bin/env bash
# Installs whatever the build and the tests need that this machine lacks.
# Idempotent: when every package is already present it never touches apt.
set -euo pipefail

# Debian packages the build, the tests and the runner use. Later work appends here.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libssl-dev
  xvfb xauth libgl1-mesa-dri libx11-dev libgl-dev libxfixes-dev
  libxrandr-dev libxxf86vm-dev libxext-dev libpng-dev x11-utils x11-apps xclip
  xdotool  # the end-to-end input test types and clicks into the real runner
  xfonts-base  # the "9x15" core font the runner's own dialogs draw with (Xvfb alone has only "fixed")
  libjpeg62-turbo-dev libgif-dev libbz2-dev
  python3 unicode-data
  iproute2  # the broadcast and multicast tests build a private network with ip
  libjson-c-dev
  libcurl4-openssl-dev openssl
  lua5.4 liblua5.4-dev
  libbox2d-dev  # the physics worlds of rooms (and the collision benchmark's peer)
  libmimalloc-dev  # the memory benchmark's peer (linked into the benchmark only)
  clang libclang-rt-14-dev
  lld  # links the test programs, tools and benchmarks several times faster than the default linker
  libfreetype-dev fonts-dejavu-core  # tools/builtin_data renders the built-in font and images
  libvorbis-dev  # the audio library's Ogg Vorbis decoder; the tests encode their fixtures with it
  libopenal-dev  # the audio library's OpenAL output device
  sox libsox-fmt-base  # makes the demo's sounds; a second, independent Ogg Vorbis encoder for the decoding tests
  libpulse-dev  # the audio library's preferred output device, through the sound server
  libimgui-dev  # the debug overlay's menu bar and windows (static library, pulls in libstb-dev)
  pulseaudio pulseaudio-utils  # the audio tests start their own sound server with a null sink and record it
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev  # video: headers only, bound with dlopen
  ffmpeg  # the video tests make their clips at test time
  libsdl2-2.0-0  # the game-controller library whose community list of gamepad mappings the build reads
)

# The flex layout tests compare our engine with the reference engine, the npm package yoga-layout at
# this version, installed into build/npm-cache (a fresh machine fetches it; a few tries for a flaky
# registry). Failing to install it fails the setup: the tests need it.
YOGA_VERSION=3.2.1
install_yoga_oracle() {
  local dir=build/npm-cache/yoga-layout
  local installed=$dir/node_modules/yoga-layout/package.json
  if [ -f "$installed" ] && grep -q "\"version\": \"$YOGA_VERSION\"" "$installed"; then
    return 0
  fi
  mkdir -p "$dir"
  local try
  for try in 1 2 3; do
    if npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
        --cache "$PWD/build/npm-cache/.npm" "yoga-layout@$YOGA_VERSION"; then
      return 0
    fi
    echo "setup: npm install yoga-layout@$YOGA_VERSION failed (try $try)" >&2
    sleep $((try * 5))
  done
  return 1
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# node and npm run the flex layout tests' reference engine; any install of them will do (the
# distribution's packages when there is none).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  install_yoga_oracle
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages and not root; run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_yoga_oracle
