// ykdec.h and ykdec.hpp each alone in strict C++20.
#ifdef YK_CHECK_CPP_HEADER
#include <ykdec.hpp>
#else
#include <ykdec.h>
#endif

int yk_header_alone_cxx();
int yk_header_alone_cxx() { return YK_ABI_VERSION; }
