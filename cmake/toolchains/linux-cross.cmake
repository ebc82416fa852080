# linux-cross.cmake: the part that every cross toolchain file of this folder
# shares. The including file sets YKDEC_CROSS_TRIPLE (the GNU triple of
# Debian's cross compilers, e.g. s390x-linux-gnu), CMAKE_SYSTEM_PROCESSOR and,
# for a CPU the host cannot run, YKDEC_CROSS_QEMU (the qemu-user program), for
# one it can, YKDEC_CROSS_LOADER (the file name of the target's dynamic loader).
#
# The programs and the tests link the target's shared C and C++ runtimes from
# Debian's cross packages (under /usr/<triple>), so every run goes through
# CMAKE_CROSSCOMPILING_EMULATOR, which CTest, gtest_discover_tests and add_test
# use: qemu-user with that folder as its prefix, or for a CPU the host runs
# natively, the target's own dynamic loader told where the libraries are. The
# tests that start YkDec or yk themselves go through the wrapper scripts
# that tests/CMakeLists.txt makes for a build with an emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER "${YKDEC_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${YKDEC_CROSS_TRIPLE}-g++")

set(YKDEC_CROSS_ROOT "/usr/${YKDEC_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH "${YKDEC_CROSS_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(YKDEC_CROSS_QEMU)
  find_program(YKDEC_CROSS_QEMU_PATH "${YKDEC_CROSS_QEMU}" REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${YKDEC_CROSS_QEMU_PATH}" -L "${YKDEC_CROSS_ROOT}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${YKDEC_CROSS_ROOT}/lib/${YKDEC_CROSS_LOADER}"
      --library-path "${YKDEC_CROSS_ROOT}/lib")
endif()
