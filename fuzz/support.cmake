# The doubles, checks and writer-made seeds that the fuzz targets share with the
# reliability tests, and the fuzz targets themselves. Included from fuzz/ and from
# tests/reliability/; defined once.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/support.cmake)

add_library(ykdec_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/seed_corpus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restore_seeds.cpp)
target_include_directories(ykdec_fuzz_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ykdec_fuzz_support PUBLIC ykdec ykdec_test_support PRIVATE ykdec_warnings)

# ykdec_add_fuzz_target(<name> <seed function>): for fuzz_<name>.cpp, the program
# replay_<name>, which runs the entry point without the fuzzing engine (over files, or
# over the writer-made seeds and a fixed set of seeded mutations of them), registered as
# the CTest test fuzz_replay_<name> so that every test run repeats it; and, in a clang
# build with YKDEC_BUILD_FUZZ, the libFuzzer program fuzz_<name>.
function(ykdec_add_fuzz_target name seeds)
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_${name}.cpp)
  add_executable(replay_${name} ${source} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
  target_compile_definitions(replay_${name} PRIVATE YKDEC_FUZZ_SEEDS=${seeds})
  target_link_libraries(replay_${name} PRIVATE ykdec_fuzz_support ykdec_warnings)
  add_test(NAME fuzz_replay_${name} COMMAND replay_${name})

  if(YKDEC_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE ykdec_fuzz_support ykdec_warnings)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

ykdec_add_fuzz_target(archive archiveSeeds)
ykdec_add_fuzz_target(header headerSeeds)
ykdec_add_fuzz_target(rcm_decode rcmSeeds)
ykdec_add_fuzz_target(stream_decode rcmSeeds)
ykdec_add_fuzz_target(rcm_round_trip roundTripSeeds)
ykdec_add_fuzz_target(capi archiveSeeds)
ykdec_add_fuzz_target(metadata metadataSeeds)
ykdec_add_fuzz_target(path_rules pathRuleSeeds)
