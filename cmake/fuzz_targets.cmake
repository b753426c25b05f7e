# libFuzzer targets, one per reader of outside input, wherever that reader
# lives. Each target records its name and dictionary in fuzz-targets.txt in
# the build folder, the list scripts/fuzz runs.

set(ZORVEL_FUZZ_TARGETS_FILE ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${ZORVEL_FUZZ_TARGETS_FILE} "")

# zorvel_fuzz_target(NAME SOURCE DICTIONARY LIBRARY...)
function(zorvel_fuzz_target name source dictionary)
  if(NOT ZORVEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  # Debian's libFuzzer is built against libstdc++, which a build with
  # libc++ (-stdlib=libc++) then needs beside its own.
  target_link_libraries(${name} PRIVATE ${ARGN} -l:libstdc++.so.6)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  file(APPEND ${ZORVEL_FUZZ_TARGETS_FILE} "${name} ${dictionary}\n")
endfunction()
