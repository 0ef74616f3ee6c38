# The Mac compile check (scripts/mac-check): every file of the Mac build compiled to an object for
# ORVO_MAC_CHECK_ARCH-apple-macos12 (x86_64 or arm64) on Linux with clang 19, LLVM's libc++ 19 (with an
# Apple-style __config_site, so that library parts newer than macOS 12 are refused), Apple's
# open-source libc headers and the third-party headers of ORVO_MAC_CHECK_INCLUDE. Nothing is linked.

# Passed to try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_MAC_CHECK_ARCH ORVO_MAC_CHECK_SDK ORVO_MAC_CHECK_INCLUDE)
foreach(var ORVO_MAC_CHECK_ARCH ORVO_MAC_CHECK_SDK ORVO_MAC_CHECK_INCLUDE)
  if(NOT DEFINED ${var} AND DEFINED ENV{${var}})
    set(${var} $ENV{${var}})
  endif()
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set (scripts/mac-check sets it)")
  endif()
endforeach()
if(ORVO_MAC_CHECK_ARCH STREQUAL "x86_64")
  set(libc_arch x86_64)
elseif(ORVO_MAC_CHECK_ARCH STREQUAL "arm64")
  set(libc_arch aarch64)  # the libc bundle's name for it
else()
  message(FATAL_ERROR "ORVO_MAC_CHECK_ARCH is x86_64 or arm64, not ${ORVO_MAC_CHECK_ARCH}")
endif()

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${ORVO_MAC_CHECK_ARCH})
set(CMAKE_SYSTEM_VERSION 21)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${ORVO_MAC_CHECK_ARCH}-apple-macos12)
set(CMAKE_CXX_COMPILER_TARGET ${ORVO_MAC_CHECK_ARCH}-apple-macos12)
# Nothing is linked: archives exist only for CMake's own compiler checks, and need no symbol table.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_AR /usr/bin/ar)
set(CMAKE_RANLIB /bin/true)
set(CMAKE_OSX_SYSROOT "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "")
set(ORVO_MAC_COMPILE_CHECK ON)

set(libc "${ORVO_MAC_CHECK_SDK}/libc/include")
set(c_dirs
  /usr/lib/llvm-19/lib/clang/19/include
  ${libc}/${libc_arch}-macos.12-none ${libc}/any-macos.12-any ${libc}/any-macos-any
  ${ORVO_MAC_CHECK_SDK}/shim                # headers of the Mac SDK that the libc bundle lacks
  ${ORVO_MAC_CHECK_INCLUDE})                # third-party headers, never /usr/include
set(cxx_dirs
  ${ORVO_MAC_CHECK_SDK}/libcxx-config       # Apple-style __config_site
  /usr/lib/llvm-19/include/c++/v1
  ${c_dirs})
foreach(lang c cxx)
  list(TRANSFORM ${lang}_dirs PREPEND "-isystem ")
  list(JOIN ${lang}_dirs " " ${lang}_dirs)
endforeach()
set(strict "-Werror -Werror=unguarded-availability-new")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${c_dirs} ${strict}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -nostdinc++ ${cxx_dirs} ${strict}")
