# 32-bit x86 (size_t of 32 bits) with Debian's g++-i686-linux-gnu, the packaged
# form of gcc -m32 that can stand beside the other cross compilers (Debian's
# g++-multilib conflicts with them). Its programs run natively, through the
# loader of the cross packages.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(YKDEC_CROSS_TRIPLE i686-linux-gnu)
set(YKDEC_CROSS_LOADER ld-linux.so.2)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
