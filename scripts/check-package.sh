#!/usr/bin/env bash
# check-package.sh DEB: the Debian package holds what an installed kora
# needs. Its control fields; its files (every program: kora, kora-launch,
# kora-import, kora-normalise; the picture module kora-normalise loads for
# --plot, where it looks for it; the shared data, the desktop entry, the icon, a
# gzipped manual page for every program in /usr/bin); stripped binaries; and a Depends line naming the package of every
# library a binary links, worked out here independently of CPack, plus Qt's
# platform plugins. Prints the control fields and the size.
set -euo pipefail
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() {
  echo "check-package: $*" >&2
  problems=$((problems + 1))
}

dpkg-deb -I "$deb" control
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kora ] || problem "Package is not kora"
[ "$(field Section)" = science ] || problem "Section is not science"
[ -n "$(field Maintainer)" ] || problem "no Maintainer"
[ -n "$(field Description)" ] || problem "no Description"
[ "$(basename "$deb")" = "kora_$(field Version)_$(field Architecture).deb" ] ||
  problem "file name $(basename "$deb") is not kora_VERSION_ARCH.deb"

dpkg-deb -x "$deb" "$work/root"
programs="kora kora-launch kora-import kora-normalise"
for program in $programs; do
  [ -x "$work/root/usr/bin/$program" ] || problem "missing the program /usr/bin/$program"
done
for f in usr/libexec/kora/kora-message \
  usr/share/kora/initialBMP.bmp usr/share/kora/TARNELL.hlp usr/share/kora/demo/F.txt \
  usr/share/applications/kora.desktop usr/share/icons/hicolor/scalable/apps/kora.svg; do
  [ -e "$work/root/$f" ] || problem "missing /$f"
done
# The picture module that kora-normalise loads for --plot, from the library
# folder beside /usr/bin (the installed run in CI draws one through it).
[ -n "$(find "$work/root/usr/lib" -path '*/kora/kora-picture.so' -type f 2>/dev/null)" ] ||
  problem "missing the picture module /usr/lib/.../kora/kora-picture.so"
for program in $(printf '%s\n' $programs $(ls "$work/root/usr/bin") | sort -u); do
  page="$work/root/usr/share/man/man1/$program.1.gz"
  gzip -t "$page" 2>/dev/null || problem "no gzipped manual page for /usr/bin/$program"
done

# The package names in Depends, without versions and alternatives' bars.
depends=" $(field Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
for need in qt6-qpa-plugins fonts-dejavu-core fonts-dejavu-extra; do
  [[ $depends == *" $need "* ]] || problem "Depends lacks $need"
done

# The installed package that owns a library path (merged /usr: either form).
owner() {
  local path
  for path in "$1" "/usr$1" "${1#/usr}" "$(readlink -f "$1")"; do
    dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
while IFS= read -r -d '' binary; do
  file -b "$binary" | grep -q '^ELF' || continue
  file -b "$binary" | grep -q 'not stripped' && problem "${binary#"$work/root"} is not stripped"
  for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # awk reads to the end: leaving early would stop ldconfig with SIGPIPE, a failure under pipefail.
    path=$(ldconfig -p | awk -v l="$library" '$1 == l && !found { print $NF; found = 1 }')
    package=$(owner "$path") || {
      problem "no installed package owns $library"
      continue
    }
    [[ $depends == *" $package "* ]] || problem "Depends lacks $package (for $library of ${binary#"$work/root"})"
  done
done < <(find "$work/root" -type f \( -perm -u+x -o -name '*.so' \) -print0)

echo "size: $(stat -c %s "$deb") bytes ($(du -k "$deb" | cut -f1) KiB), installed $(field Installed-Size) KiB"
[ "$problems" -eq 0 ] || { echo "check-package: $problems problem(s)" >&2; exit 1; }
echo "check-package: $(basename "$deb") is complete"
