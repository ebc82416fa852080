# The doubles, checks and writer-made seeds that the fuzz targets share with the
# reliability tests. Included from fuzz/ and from tests/reliability/; defined once.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/support.cmake)

add_library(ykdec_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/seed_corpus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restore_seeds.cpp)
target_include_directories(ykdec_fuzz_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ykdec_fuzz_support PUBLIC ykdec ykdec_tools ykdec_test_support PRIVATE ykdec_warnings)
