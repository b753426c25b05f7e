# The browser finds morvanty-host through a manifest named after the host in
# a folder of its own. They are written at install time, when the final
# prefix is known, for every browser family that has extension ids set.
#
# The defaults are the ids of the project's extension (extension/): the
# Chromium id follows from the public key in its manifest, the Firefox id is
# its gecko id. So an install plus loading extension/ unpacked works as is.

set(MORVANTY_HOST_NAME "com.morvanty.host" CACHE STRING
  "Name the browser extension uses to reach morvanty-host")
set(MORVANTY_CHROMIUM_EXTENSION_IDS "knkdbbilmejjkbijdemojbgnoejmfpgl" CACHE STRING
  "Ids of the Chromium-family extensions allowed to start morvanty-host (a ;-list; empty: no manifest)")
set(MORVANTY_FIREFOX_EXTENSION_IDS "morvanty@zorvel" CACHE STRING
  "Ids of the Firefox extensions allowed to start morvanty-host (a ;-list; empty: no manifest)")

if(APPLE)
  # Per user: the host runs on the user's own desktop, and these folders need
  # no administrator to write.
  set(userSupport "$ENV{HOME}/Library/Application Support")
  set(chromiumDirs "${userSupport}/Google/Chrome/NativeMessagingHosts"
                   "${userSupport}/Chromium/NativeMessagingHosts")
  set(firefoxDirs "${userSupport}/Mozilla/NativeMessagingHosts")
else()
  set(chromiumDirs "/etc/opt/chrome/native-messaging-hosts"
                   "/etc/chromium/native-messaging-hosts")
  set(firefoxDirs "/usr/lib/mozilla/native-messaging-hosts")
endif()
set(MORVANTY_CHROMIUM_MANIFEST_DIRS "${chromiumDirs}" CACHE STRING
  "Folders the Chromium-family manifest is installed to")
set(MORVANTY_FIREFOX_MANIFEST_DIRS "${firefoxDirs}" CACHE STRING
  "Folders the Firefox manifest is installed to")

# A package manager installs into a versioned folder that an upgrade removes;
# the manifests must name the path it keeps (Homebrew: the bin/ under
# `brew --prefix`). Empty: <install prefix>/bin/morvanty-host.
set(MORVANTY_HOST_PATH "" CACHE STRING
  "Absolute path of morvanty-host written into the manifests (empty: under the install prefix)")

set(MORVANTY_MANIFEST_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/morvanty_host_manifest.json.in)
set(MORVANTY_MANIFEST_WRITER ${CMAKE_CURRENT_SOURCE_DIR}/write_manifest.cmake)

function(morvanty_install_manifest browser ids dirs)
  string(TOUPPER ${browser} BROWSER_UPPER)
  if(ids STREQUAL "")
    message(STATUS "morvanty-host: no ${browser} extension ids set; its manifest is not installed")
    return()
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/manifests/${browser}/${MORVANTY_HOST_NAME}.json)
  install(CODE "
    get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(TEMPLATE [==[${MORVANTY_MANIFEST_TEMPLATE}]==])
    set(OUTPUT [==[${output}]==])
    set(HOST_NAME [==[${MORVANTY_HOST_NAME}]==])
    set(HOST_PATH [==[${MORVANTY_HOST_PATH}]==])
    if(HOST_PATH STREQUAL \"\")
      set(HOST_PATH \"\${prefix}/bin/morvanty-host\")
    endif()
    set(BROWSER ${browser})
    set(EXTENSION_IDS [==[${ids}]==])
    include([==[${MORVANTY_MANIFEST_WRITER}]==])
  " COMPONENT morvanty_host_manifests)
  # The default folders are the system's: an install for one user, without
  # root, skips them with a warning instead of failing half-way.
  foreach(dir IN LISTS dirs)
    install(CODE "
      set(dir [==[${dir}]==])
      set(probe \"\$ENV{DESTDIR}\${dir}\")
      while(NOT EXISTS \"\${probe}\")
        get_filename_component(probe \"\${probe}\" DIRECTORY)
      endwhile()
      execute_process(COMMAND test -w \"\${probe}\" RESULT_VARIABLE unwritable)
      if(unwritable)
        message(WARNING \"morvanty-host: \${dir} cannot be written; its ${browser} manifest is not installed (install as root, or set MORVANTY_${BROWSER_UPPER}_MANIFEST_DIRS to a per-user folder)\")
      else()
        file(INSTALL DESTINATION \"\${dir}\" TYPE FILE FILES [==[${output}]==])
      endif()
    " COMPONENT morvanty_host_manifests)
  endforeach()
endfunction()

morvanty_install_manifest(chromium "${MORVANTY_CHROMIUM_EXTENSION_IDS}" "${MORVANTY_CHROMIUM_MANIFEST_DIRS}")
morvanty_install_manifest(firefox "${MORVANTY_FIREFOX_EXTENSION_IDS}" "${MORVANTY_FIREFOX_MANIFEST_DIRS}")

# The host tells a person who runs it by hand where its manifests are.
set(manifestFolders "")
if(NOT MORVANTY_CHROMIUM_EXTENSION_IDS STREQUAL "")
  list(APPEND manifestFolders ${MORVANTY_CHROMIUM_MANIFEST_DIRS})
endif()
if(NOT MORVANTY_FIREFOX_EXTENSION_IDS STREQUAL "")
  list(APPEND manifestFolders ${MORVANTY_FIREFOX_MANIFEST_DIRS})
endif()
list(JOIN manifestFolders "\\n" MORVANTY_MANIFEST_FOLDERS_TEXT)
string(REPLACE "\"" "\\\"" MORVANTY_MANIFEST_FOLDERS_TEXT "${MORVANTY_MANIFEST_FOLDERS_TEXT}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/manifest_locations.h.in
               ${CMAKE_BINARY_DIR}/generated/manifest_locations.h @ONLY)

# The writer, run as the install does, gives a manifest the browsers accept.
if(BUILD_TESTING)
  add_test(NAME host_manifest_test
    COMMAND ${CMAKE_COMMAND}
      -DTEMPLATE=${MORVANTY_MANIFEST_TEMPLATE}
      -DWRITER=${MORVANTY_MANIFEST_WRITER}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/manifest_test
      -P ${CMAKE_CURRENT_SOURCE_DIR}/manifest_test.cmake)
endif()
