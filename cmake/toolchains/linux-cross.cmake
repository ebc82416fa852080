# linux-cross.cmake: the part that every cross toolchain file of this folder
# shares. The including file sets YKDEC_CROSS_TRIPLE (the GNU triple of
# Debian's cross compilers, e.g. s390x-linux-gnu), CMAKE_SYSTEM_PROCESSOR and,
# for a CPU the host cannot run, YKDEC_CROSS_QEMU (the qemu-user program).
#
# Programs are linked statically, so that they run without the target's
# shared libraries being found at run time: natively for i686, under plain
# qemu-user otherwise. CTest, gtest_discover_tests and add_test start them
# through CMAKE_CROSSCOMPILING_EMULATOR; the tests that start YkDec or
# ykwrite themselves go through the wrapper scripts tests/CMakeLists.txt
# makes for a cross build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER "${YKDEC_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${YKDEC_CROSS_TRIPLE}-g++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH "/usr/${YKDEC_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(YKDEC_CROSS_QEMU)
  find_program(YKDEC_CROSS_QEMU_PATH "${YKDEC_CROSS_QEMU}" REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${YKDEC_CROSS_QEMU_PATH}")
endif()
