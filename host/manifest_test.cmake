# Writes both manifests as the install does and checks what the browsers
# read from them.

function(expect actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: expected '${expected}', got '${actual}'")
  endif()
endfunction()

function(check_manifest browser ids key expectedFirst expectedSecond)
  set(TEMPLATE ${TEMPLATE})
  set(OUTPUT ${WORK_DIR}/${browser}/com.morvanty.host.json)
  set(HOST_NAME com.morvanty.host)
  set(HOST_PATH "/opt/morvanty tools/bin/morvanty-host")
  set(BROWSER ${browser})
  set(EXTENSION_IDS "${ids}")
  include(${WRITER})

  file(READ ${OUTPUT} manifest)
  string(JSON name GET "${manifest}" name)
  string(JSON path GET "${manifest}" path)
  string(JSON type GET "${manifest}" type)
  string(JSON count LENGTH "${manifest}" ${key})
  string(JSON first GET "${manifest}" ${key} 0)
  string(JSON second GET "${manifest}" ${key} 1)
  expect("${name}" "com.morvanty.host" "${browser} name")
  expect("${path}" "/opt/morvanty tools/bin/morvanty-host" "${browser} path")
  expect("${type}" "stdio" "${browser} type")
  expect("${count}" "2" "${browser} ${key} count")
  expect("${first}" "${expectedFirst}" "${browser} first allowed")
  expect("${second}" "${expectedSecond}" "${browser} second allowed")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
check_manifest(chromium "abcdefghijklmnopabcdefghijklmnop;ponmlkjihgfedcbaponmlkjihgfedcba" allowed_origins
  "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
  "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/")
check_manifest(firefox "morvanty@example.org;{12345678-1234-1234-1234-123456789abc}" allowed_extensions
  "morvanty@example.org" "{12345678-1234-1234-1234-123456789abc}")
