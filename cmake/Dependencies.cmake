# Third-party libraries. On Linux they come from Debian's packages (scripts/bootstrap); on a Mac from
# the static builds of pinned sources under CMAKE_PREFIX_PATH (see the README's "Build on a Mac").
# ORVO_MAC_COMPILE_CHECK (set by cmake/macos-compile-check.cmake) compiles objects only: the
# libraries are header folders given by the toolchain, so their targets carry nothing.
find_package(Threads REQUIRED)

if(ORVO_MAC_COMPILE_CHECK)
  foreach(target Boost::headers CURL::libcurl OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt
                 PkgConfig::SODIUM)
    add_library(${target} INTERFACE IMPORTED)
  endforeach()
  set(ORVO_WITH_TESTS OFF)
  return()
endif()

if(APPLE)
  # Static OpenSSL and libsodium: a root daemon loads no library from a folder a user may own.
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
if(APPLE)
  find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
  add_library(PkgConfig::SODIUM STATIC IMPORTED)
  set_target_properties(PkgConfig::SODIUM PROPERTIES IMPORTED_LOCATION ${SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()

# GoogleTest and Google Benchmark are required where the tests run (Linux), optional on a Mac.
if(APPLE)
  find_package(GTest QUIET)
  find_package(benchmark QUIET)
  if(GTest_FOUND AND benchmark_FOUND)
    set(ORVO_WITH_TESTS ON)
  else()
    set(ORVO_WITH_TESTS OFF)
  endif()
else()
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  set(ORVO_WITH_TESTS ON)
endif()
