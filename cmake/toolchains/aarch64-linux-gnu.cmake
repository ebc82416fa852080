# aarch64 (64-bit Arm, little-endian) with Debian's g++-aarch64-linux-gnu, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(YKDEC_CROSS_TRIPLE aarch64-linux-gnu)
set(YKDEC_CROSS_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
