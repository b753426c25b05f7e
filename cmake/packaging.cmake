# A Debian package of what `cmake --install` puts in place: zorvel and
# morvanty-host in /usr/bin, their manual pages, zorvel's shell completions,
# the browsers' native-messaging manifests and, for the linux backend, the
# GNOME Shell extension in /usr/share/gnome-shell/extensions/zorvel@morvanty.org
# and the Fcitx5 addon in Fcitx5's own folders (/usr/lib/<multiarch>/fcitx5/
# libzorvel-fcitx5.so, /usr/share/fcitx5/addon/zorvel.conf).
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
# The extension is for users of GNOME Shell, who enable it themselves; the
# addon for users of Fcitx5, whose Fcitx5 loads it when it next starts. The
# addon needs Fcitx5's own libraries, which only Fcitx5 loads: the package
# does not depend on them.
set(CPACK_DEBIAN_PACKAGE_ENHANCES "gnome-shell, fcitx5")
include(CPack)
