# 32-bit x86 (size_t of 32 bits) with Debian's g++-i686-linux-gnu, the packaged
# form of gcc -m32 that can stand beside the other cross compilers (Debian's
# g++-multilib conflicts with them). Static programs of this CPU run natively.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(YKDEC_CROSS_TRIPLE i686-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
