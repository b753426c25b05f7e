# Installs the build at BUILD_DIR into the scratch prefix PREFIX and checks
# that the programs, their manual pages and the shell completions are where
# the shells, man, the browsers and Fcitx5 look.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
  bin/zorvel
  bin/morvanty-host
  share/man/man1/zorvel.1
  share/man/man1/morvanty-host.1
  share/bash-completion/completions/zorvel
  share/zsh/site-functions/_zorvel
  share/fish/vendor_completions.d/zorvel.fish)
# The Fcitx5 addon, where it is built: its description names the library by
# where it was installed, as Fcitx5 looks in its own folder alone.
if(FCITX5_ADDON_LIBRARY)
  list(APPEND expected ${FCITX5_ADDON_LIBRARY} share/fcitx5/addon/zorvel.conf)
  set(library "")
  if(EXISTS "${PREFIX}/share/fcitx5/addon/zorvel.conf")
    file(STRINGS "${PREFIX}/share/fcitx5/addon/zorvel.conf" library REGEX "^Library=")
  endif()
  string(REGEX REPLACE "\\.so$" "" addon_library "${PREFIX}/${FCITX5_ADDON_LIBRARY}")
  if(NOT library STREQUAL "Library=${addon_library}")
    message(SEND_ERROR "zorvel.conf names '${library}', not the installed ${addon_library}")
  endif()
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
