# Shared by scripts/run and scripts/test: dependencies and the build.
set -euo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${KORVO_BUILD_DIR:-"$TOP/build"}

PACKAGES=(
  build-essential cmake ninja-build
  qtbase5-dev libqt5xmlpatterns5-dev qttools5-dev-tools qttranslations5-l10n
  libquazip1-qt5-dev pybind11-dev python3-dev libsimdjson-dev libigraph-dev libgraphviz-dev
  python3-networkx python3-igraph xvfb zip unzip pkg-config libbenchmark-dev
  fiu-utils libfiu-dev libseccomp-dev desktop-file-utils
  python3-matplotlib chromium
)

install_missing() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "These Debian packages are missing. Install them, then run this command again:"
    echo "  sudo apt-get install ${missing[*]}"
    exit 1
  fi
}

# configure [CMAKE ARGUMENTS]: the build folder, made when missing (with Ninja, which keeps
# every core busy from the start).
configure() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$TOP" -B "$BUILD_DIR" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@"
  elif [ $# -gt 0 ]; then
    cmake "$BUILD_DIR" "$@"
  fi
}

# configure_new [CMAKE ARGUMENTS]: as configure, the arguments only for a folder made now.
configure_new() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    configure "$@"
  fi
}

configure_and_build() {
  configure "$@"
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}
