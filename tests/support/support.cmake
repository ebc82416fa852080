# Shared test doubles: in-memory streams and counting/failing allocators, and a
# probe of the process limits that child-process tests rely on. They
# need no test framework, so the fuzz targets use them too. Included from
# tests/ and from fuzz/; defined once.
include_guard(GLOBAL)

add_library(ykdec_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/test_allocators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_in_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_limits.cpp)
target_include_directories(ykdec_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ykdec_test_support PUBLIC ykdec PRIVATE ykdec_warnings)
