# Shared test support, free of any test framework so that the fuzz targets use it too:
# in-memory streams, counting/failing allocators, the child-process runner and a probe
# of the limits it can set, scratch directories (and header-only: the reference CRC-32
# and `mutate`). Included from tests/ and from fuzz/; defined once. archive_fixture.h uses
# GoogleTest and so stays header-only, outside the library.
include_guard(GLOBAL)

add_library(ykdec_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/test_allocators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_in_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generated_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scratch_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_limits.cpp)
target_include_directories(ykdec_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ykdec_test_support PUBLIC ykdec PRIVATE ykdec_warnings)
