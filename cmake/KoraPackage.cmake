# The Debian package, built by CPack from a Release build tree
# (scripts/package.sh): everything `cmake --install` puts under /usr, stripped,
# as kora_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
  "kora maintainers <maintainers@users.noreply.c-seed-38655334.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "draw a spectrum and fit a continuum polynomial through anchor points
kora draws one spectrum (wavelength and flux pairs) in a window, reads the
wavelength and the file line under a mouse press, and fits a continuum
polynomial of degree 0 to 3 exactly through up to four anchor points; the
coefficients go on screen and into a text file for other tools.

kora-launch opens the window on the folder ~/KORA, bringing FITS and text
spectra in and normalising them by the fitted continuum afterwards.")
# The libraries the binaries link are found by dpkg-shlibdeps. By hand only
# what no binary links: Qt's platform plugins (libqt6gui6 merely recommends
# them, and without them the window cannot start), the controls' font
# (DejaVu Sans Condensed, whose digits keep the readouts inside the window;
# the picture's labels use DejaVu Sans) and what kora-launch runs
# (bash; flock from util-linux; cp, mv, mktemp, stat from coreutils). Those
# three are essential, so they carry the versions it is tested with (Debian
# 12), as lintian asks of a declared essential package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, fonts-dejavu-core, fonts-dejavu-extra, bash (>= 5.2), coreutils (>= 9.1), util-linux (>= 2.38)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
