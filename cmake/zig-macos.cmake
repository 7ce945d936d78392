# Cross-compiles for macOS with Zig as the C and C++ compiler (its clang,
# libc++ linked in statically, and the Mac system library's stubs), so
# that the programs need nothing but /usr/lib/libSystem.B.dylib.
# KVR_MACOS_ARCH is x86_64 or aarch64; the presets set it. Nothing built
# runs here: the tests are built and linked, and listed when they run.
set(CMAKE_SYSTEM_NAME Darwin)
# The compiler checks' own projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVR_MACOS_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${KVR_MACOS_ARCH})
if(NOT KVR_MACOS_ARCH MATCHES "^(x86_64|aarch64)$")
  message(FATAL_ERROR "KVR_MACOS_ARCH must be x86_64 or aarch64")
endif()

set(KVR_ZIG_WRAPPERS ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_C_COMPILER ${KVR_ZIG_WRAPPERS}/${KVR_MACOS_ARCH}-macos-cc)
set(CMAKE_CXX_COMPILER ${KVR_ZIG_WRAPPERS}/${KVR_MACOS_ARCH}-macos-c++)
set(CMAKE_AR ${KVR_ZIG_WRAPPERS}/ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${KVR_ZIG_WRAPPERS}/ranlib CACHE FILEPATH "" FORCE)
# Nothing built here is installed or has its library names changed.
set(CMAKE_INSTALL_NAME_TOOL true CACHE FILEPATH "" FORCE)

# No Xcode, no SDK: Zig brings the headers and the system's stubs.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

# Nothing of this machine's own libraries is the target's.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/no-target-libraries)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A Mac program cannot run here to list its tests at build time; ctest
# lists them when it runs them, on a Mac.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
