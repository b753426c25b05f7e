# A Debian package of what `cmake --install` puts in place: zorvel and
# morvanty-host in /usr/bin, their manual pages, zorvel's shell completions,
# the browsers' native-messaging manifests and, for the linux backend, the
# GNOME Shell extension in /usr/share/gnome-shell/extensions/zorvel@morvanty.org.
#   cmake -S . -B build-linux -DZORVEL_PLATFORM=linux
# (the manifests allow the project's extension; -DMORVANTY_CHROMIUM_EXTENSION_IDS
# and -DMORVANTY_FIREFOX_EXTENSION_IDS name others)
#   cmake --build build-linux && (cd build-linux && cpack)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvel)
set(CPACK_PACKAGE_VENDOR "Morvanty")
set(CPACK_PACKAGE_CONTACT "Morvanty developers <zorvel@morvanty.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Switch the keyboard input source from the command line and the browser")
set(CPACK_PACKAGE_DESCRIPTION
  "zorvel prints and selects the current input source of the desktop's input-method framework (GNOME Shell through its extension, IBus or Fcitx5), fast enough for an editor to call on every mode change. morvanty-host lets a browser extension switch between Korean and English and learn of every switch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The manifests name the host by its final path and go to the browsers'
# folders under /etc and /usr/lib: installed as on the target system, with
# the package root as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Both programs are fully static; they drive whichever framework runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ibus | fcitx5")
# The extension is for users of GNOME Shell, who enable it themselves.
set(CPACK_DEBIAN_PACKAGE_ENHANCES "gnome-shell")
include(CPack)
