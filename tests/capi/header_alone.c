/* ykdec.h alone in strict C99: built with -std=c99 -pedantic -Wall -Wextra. */
#include <ykdec.h>

int yk_header_alone_c99(void);
int yk_header_alone_c99(void) { return YK_VERSION_NUMBER >= 10000 && YK_ABI_VERSION == 1; }
