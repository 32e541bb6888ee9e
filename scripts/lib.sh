# Shared by the set-up scripts: install missing Debian packages, configure and build.
# Sourced, not run.

KORA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages the build, the tests and the demo need on Debian 12 (the window's
# controls are drawn in DejaVu Sans Condensed, from fonts-dejavu-extra).
KORA_BUILD_PACKAGES=(cmake make g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
  libbenchmark-dev fonts-dejavu-core fonts-dejavu-extra help2man libcfitsio-dev zlib1g-dev libbz2-dev)
# What CPack's DEB generator needs besides the build.
KORA_PACKAGE_PACKAGES=(dpkg-dev file)
KORA_TEST_PACKAGES=(clang libclang-rt-14-dev xvfb xauth xdotool x11-utils python3-xlib valgrind
  procps fitsverify)

# Installs the packages that are not installed yet, as root or through sudo.
kora_ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "kora: need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "kora: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq || true
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# kora_build BUILD_DIR [cmake options...]
kora_build() {
  local dir=$1
  shift
  cmake -S "$KORA_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
