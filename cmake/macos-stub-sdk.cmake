# Cross build for macOS on Linux (scripts/check-macos): clang compiles for
# ZORVEL_MAC_ARCH-apple-macos12 and ld64.lld links real Mach-O executables
# against the stand-in SDK in ZORVEL_MAC_STUB_SDK (scripts/macos-stub-sdk:
# text stubs of libSystem, libobjc, libc++ and the frameworks). The headers
# are libc++'s (the C++ library a Mac has), our Apple declarations and their
# stand-ins for Darwin-only C headers, over Debian's C library for the same
# processor. The programs link but cannot run here; a Mac builds with the SDK.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/macos-stub-sdk.cmake
#         -DZORVEL_MAC_ARCH=arm64 -DZORVEL_MAC_STUB_SDK=/path/to/sdk
#         -DZORVEL_MAC_PREFIX=/path/to/target/prefix ...

set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORVEL_MAC_ARCH ZORVEL_MAC_STUB_SDK ZORVEL_MAC_PREFIX)
foreach(variable IN ITEMS ZORVEL_MAC_ARCH ZORVEL_MAC_STUB_SDK ZORVEL_MAC_PREFIX)
  if(NOT ${variable})
    message(FATAL_ERROR "macos-stub-sdk.cmake needs -D${variable}=...")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)
set(CMAKE_SYSTEM_PROCESSOR ${ZORVEL_MAC_ARCH})
set(ZORVEL_MAC_TARGET ${ZORVEL_MAC_ARCH}-apple-macos12)

find_program(ZORVEL_CLANGXX NAMES clang++ REQUIRED)
find_program(ZORVEL_CLANG NAMES clang REQUIRED)
find_program(ZORVEL_LD64 NAMES ld64.lld ld64.lld-14 REQUIRED)
set(CMAKE_C_COMPILER ${ZORVEL_CLANG})
set(CMAKE_CXX_COMPILER ${ZORVEL_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${ZORVEL_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${ZORVEL_MAC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ZORVEL_MAC_TARGET})
set(CMAKE_OBJCXX_COMPILER_TARGET ${ZORVEL_MAC_TARGET})
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
set(CMAKE_INSTALL_NAME_TOOL /bin/true)
# -isysroot for the compiler, -syslibroot for the linker: the stubs.
set(CMAKE_OSX_SYSROOT ${ZORVEL_MAC_STUB_SDK})

if(ZORVEL_MAC_ARCH STREQUAL "arm64")
  set(zorvel_c_library /usr/aarch64-linux-gnu/include)
else()
  set(zorvel_c_library /usr/include/x86_64-linux-gnu /usr/include)
endif()
set(zorvel_declarations ${CMAKE_CURRENT_LIST_DIR}/../platform/macos/apple_declarations)
cmake_path(NORMAL_PATH zorvel_declarations)
execute_process(COMMAND ${ZORVEL_CLANGXX} -stdlib=libc++ -print-file-name=include/c++/v1
                OUTPUT_VARIABLE zorvel_libcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${zorvel_libcxx}/vector)
  # Debian's clang looks for libc++ beside itself.
  get_filename_component(zorvel_llvm ${ZORVEL_CLANGXX} REALPATH)
  get_filename_component(zorvel_llvm ${zorvel_llvm} DIRECTORY)
  set(zorvel_libcxx ${zorvel_llvm}/../include/c++/v1)
endif()
if(NOT EXISTS ${zorvel_libcxx}/vector)
  message(FATAL_ERROR "libc++'s headers are missing (libc++-14-dev)")
endif()

# glibc's __nonnull macro collides with the nullability keyword clang has on
# Apple targets; Darwin's own additions to the C headers come first, ahead of
# every source.
set(zorvel_flags -nostdlibinc -nostdinc++ -isystem ${zorvel_libcxx}
    -isystem ${zorvel_declarations}/sdk_stand_ins)
foreach(directory IN LISTS zorvel_c_library)
  list(APPEND zorvel_flags -isystem ${directory})
endforeach()
list(APPEND zorvel_flags -U__nonnull -D_GNU_SOURCE)
# C (only CMake's own checks compile any) takes the same headers.
list(JOIN zorvel_flags " " zorvel_c_flags)
string(REPLACE "-nostdinc++" "" zorvel_c_flags "${zorvel_c_flags}")
set(CMAKE_C_FLAGS_INIT "${zorvel_c_flags}")
list(APPEND zorvel_flags -include ${zorvel_declarations}/darwin_libc.h)
list(JOIN zorvel_flags " " zorvel_flags)
set(CMAKE_CXX_FLAGS_INIT "${zorvel_flags}")
set(CMAKE_OBJCXX_FLAGS_INIT "${zorvel_flags}")
# The linker is ld64.lld; a linker version tells clang to hand it
# -platform_version as a current ld64 takes it.
set(zorvel_link "-stdlib=libc++ --ld-path=${ZORVEL_LD64} -mlinker-version=711 -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zorvel_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zorvel_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zorvel_link}")

# Packages for the target (GoogleTest built for it, the JSON headers) come
# from the prefix only, programs from the host.
set(CMAKE_FIND_ROOT_PATH ${ZORVEL_MAC_PREFIX})
set(CMAKE_PREFIX_PATH ${ZORVEL_MAC_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
