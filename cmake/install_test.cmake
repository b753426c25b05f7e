# Installs the build at BUILD_DIR into the scratch prefix PREFIX and checks
# that the programs, their manual pages and the shell completions are where
# the shells, man and the browsers look.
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
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
