# Toolchain for the product's own target: macOS 12 or later, universal programs (Apple silicon and
# Intel), built on a Mac with Xcode's clang and libc++. The third-party libraries are static
# universal builds of pinned sources installed under ORVO_MAC_DEPS (scripts/macos/build-deps).
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET 12.0 CACHE STRING "")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(ORVO_MAC_DEPS "/opt/orvo-deps" CACHE PATH "prefix of the pinned third-party builds")
list(PREPEND CMAKE_PREFIX_PATH ${ORVO_MAC_DEPS})
# Never a library that Homebrew or a user installed: a root daemon must not load one.
set(CMAKE_IGNORE_PREFIX_PATH /usr/local /opt/homebrew /opt/local)
set(CMAKE_C_FLAGS_INIT "-Werror=unguarded-availability-new")
set(CMAKE_CXX_FLAGS_INIT "-Werror=unguarded-availability-new")
