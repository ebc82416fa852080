# The doubles, checks and writer-made seeds that the fuzz targets share with the
# reliability tests, and the fuzz targets themselves. Included from fuzz/ and from
# tests/reliability/; defined once.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/support.cmake)

add_library(ykdec_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/seed_corpus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restore_seeds.cpp)
target_include_directories(ykdec_fuzz_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ykdec_fuzz_support PUBLIC ykdec ykdec_test_support PRIVATE ykdec_warnings)

# ykdec_add_fuzz_target(<name> <seed set>): for fuzz_<name>.cpp, the program
# replay_<name>, which runs the entry point without the fuzzing engine (over files, or
# over the writer-made seeds and a fixed set of seeded mutations of them), registered as
# the CTest test fuzz_replay_<name> so that every test run repeats it; and, in a clang
# build with YKDEC_BUILD_FUZZ, the libFuzzer program fuzz_<name>.
function(ykdec_add_fuzz_target name seeds)
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_${name}.cpp)
  add_executable(replay_${name} ${source} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
  target_compile_definitions(replay_${name} PRIVATE "YKDEC_FUZZ_SEED_SET=\"${seeds}\"")
  target_link_libraries(replay_${name} PRIVATE ykdec_fuzz_support ykdec_warnings)
  # A tree with neither the tests nor the fuzz targets takes the fuzz folder for
  # make_seeds alone (the release tree of the valgrind check): it builds the replay
  # programs only when asked for.
  if(NOT YKDEC_BUILD_TESTS AND NOT (YKDEC_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    set_target_properties(replay_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  add_test(NAME fuzz_replay_${name} COMMAND replay_${name})
  # The longest tests of every run: a parallel run starts them first, before the
  # tests marked SLOW (tests/CMakeLists.txt).
  if(TEST fuzz_replay_${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES COST 200)
  endif()

  if(YKDEC_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE ykdec_fuzz_support ykdec_warnings)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# Every target of fuzz/targets.txt; the seed sets they use, comma-separated, go to
# make_seeds through the global property YKDEC_FUZZ_SEED_SETS.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets.txt ykdec_fuzz_lines REGEX "^[a-z]")
set(ykdec_fuzz_sets "")
foreach(line IN LISTS ykdec_fuzz_lines)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(GET fields 0 target)
  list(GET fields 1 set)
  ykdec_add_fuzz_target(${target} ${set})
  list(APPEND ykdec_fuzz_sets ${set})
endforeach()
list(REMOVE_DUPLICATES ykdec_fuzz_sets)
list(JOIN ykdec_fuzz_sets "," ykdec_fuzz_sets)
set_property(GLOBAL PROPERTY YKDEC_FUZZ_SEED_SETS "${ykdec_fuzz_sets}")
