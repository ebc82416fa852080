// sanitizers.h: whether this build runs under AddressSanitizer or ThreadSanitizer, for
// gcc (which defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) and clang (which
// answers __has_feature) alike.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define YKDEC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YKDEC_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define YKDEC_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define YKDEC_TEST_TSAN 1
#endif
#endif
