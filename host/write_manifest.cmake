# Writes one native-messaging manifest from morvanty_host_manifest.json.in.
# Run in script mode (install time, tests) with:
#   TEMPLATE, OUTPUT   the template and the file to write
#   HOST_NAME          the name the extension connects to
#   HOST_PATH          absolute path of the installed morvanty-host
#   BROWSER            chromium (allowed_origins) or firefox (allowed_extensions)
#   EXTENSION_IDS      the extensions allowed to start the host (a ;-list)

if(NOT IS_ABSOLUTE "${HOST_PATH}")
  message(FATAL_ERROR "The host's path in a native-messaging manifest must be absolute: ${HOST_PATH}")
endif()

set(entries "")
foreach(id IN LISTS EXTENSION_IDS)
  if(BROWSER STREQUAL "chromium")
    list(APPEND entries "\"chrome-extension://${id}/\"")
  elseif(BROWSER STREQUAL "firefox")
    list(APPEND entries "\"${id}\"")
  else()
    message(FATAL_ERROR "Unknown browser family '${BROWSER}': chromium or firefox")
  endif()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "No extension may reach the host: EXTENSION_IDS is empty")
endif()

if(BROWSER STREQUAL "chromium")
  set(MORVANTY_ALLOWED_KEY "allowed_origins")
else()
  set(MORVANTY_ALLOWED_KEY "allowed_extensions")
endif()
list(JOIN entries ", " MORVANTY_ALLOWED_LIST)
set(MORVANTY_HOST_NAME "${HOST_NAME}")
set(MORVANTY_HOST_PATH "${HOST_PATH}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
