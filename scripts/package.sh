#!/usr/bin/env bash
# package.sh [cmake options...]: installs what is missing, makes a Release
# build in build-release/ and the Debian package kora_<version>_<arch>.deb
# from it; prints the package's path on standard output (the build's output
# goes to standard error). Extra options go to cmake (CI adds the tests and
# -DKORA_WERROR=ON).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
kora_ensure_packages "${KORA_BUILD_PACKAGES[@]}" "${KORA_PACKAGE_PACKAGES[@]}" >&2
build="$KORA_ROOT/build-release"
kora_build "$build" -DCMAKE_BUILD_TYPE=Release -DKORA_BUILD_TESTS=OFF -DKORA_BUILD_BENCH=OFF "$@" >&2
rm -f "$build"/kora_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/kora_*.deb
