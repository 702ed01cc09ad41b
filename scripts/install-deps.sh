#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libsdl2-dev libtoml11-dev libfmt-dev nlohmann-json3-dev
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev libwebp-dev libpng-dev libjpeg62-turbo-dev libstb-dev
  libxxhash-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  xvfb xauth libxtst-dev mesa-utils libgl1-mesa-dri mesa-vulkan-drivers libvulkan-dev
  glslang-tools vulkan-validationlayers mame-tools xdelta3
  clang libclang-rt-14-dev
  python3-pil
  fonts-lato fonts-noto-core fonts-noto-cjk
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
