# Cross-compiles for another Linux architecture with Debian's own cross
# compilers (g++-TRIPLE), against the target's C library that comes with
# them under /usr/TRIPLE. KVR_CROSS_TRIPLE (i686-linux-gnu,
# aarch64-linux-gnu, s390x-linux-gnu) and KVR_CROSS_PROCESSOR name the
# target; the presets set both. Programs of another processor family run
# under qemu-user: the test binaries through CMake's emulator setting, the
# programs the end-to-end tests start through the kernel's binfmt entries,
# which find the target's loader by QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KVR_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${KVR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KVR_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KVR_CROSS_TRIPLE})
# The target's other libraries, unpacked from its packages where given
# (cmake/unpack-target-libraries.sh), linked statically: only the C
# library is needed where the programs run.
if(KVR_CROSS_LIBRARIES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KVR_CROSS_LIBRARIES})
  set(CMAKE_C_FLAGS_INIT "-isystem ${KVR_CROSS_LIBRARIES}/usr/include")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${KVR_CROSS_LIBRARIES}/usr/include")
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An x86-64 kernel runs i386 programs itself; the others need qemu.
if(NOT KVR_CROSS_PROCESSOR MATCHES "^i[3-6]86$")
  find_program(KVR_QEMU NAMES qemu-${KVR_CROSS_PROCESSOR}-static
               qemu-${KVR_CROSS_PROCESSOR} NO_CMAKE_FIND_ROOT_PATH)
  if(KVR_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KVR_QEMU} -L /usr/${KVR_CROSS_TRIPLE})
  endif()
endif()
