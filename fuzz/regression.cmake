# Included by the ordinary build: when clang is present, the fuzz targets are built by clang
# into <build>/fuzz (the core instrumented for libFuzzer, ASan and UBSan), and each runs once
# over its corpus as a test. Fuzzing itself is scripts/fuzz.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
find_program(QUORRIN_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT QUORRIN_FUZZ_CXX)
  message(STATUS "clang++ not found: the fuzz targets are not built")
  return()
endif()
# The sub-build's own parallelism; the outer build cannot hand its job count down, so it
# follows the cores this process may run on (nproc honours taskset and cgroup limits).
execute_process(COMMAND nproc OUTPUT_VARIABLE quorrin_fuzz_default_jobs
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE quorrin_nproc_result ERROR_QUIET)
if(NOT quorrin_nproc_result EQUAL 0 OR NOT quorrin_fuzz_default_jobs MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT quorrin_fuzz_default_jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(QUORRIN_FUZZ_JOBS ${quorrin_fuzz_default_jobs} CACHE STRING "Parallel jobs of the fuzz sub-build")

include(ExternalProject)
set(QUORRIN_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(quorrin_fuzz_targets
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${QUORRIN_FUZZ_BINARY_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # -O1 with line tables, as libFuzzer builds are usually made: the corpus run needs readable
    # stack traces, not full debug information, and costs half the compile time of -O2 -g.
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
    -DQUORRIN_UNITY_BUILD=${QUORRIN_UNITY_BUILD}
    -DCMAKE_CXX_COMPILER=${QUORRIN_FUZZ_CXX}
    -DQUORRIN_FUZZING=ON
    -DQUORRIN_BUILD_TESTS=OFF
    -DQUORRIN_BUILD_BENCH=OFF
    -DQUORRIN_BUILD_FUZZ=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${QUORRIN_FUZZ_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

foreach(target ${QUORRIN_FUZZ_TARGETS})
  string(REGEX REPLACE "^fuzz_" "fuzz." test_name ${target})
  # -runs=0: every file of the corpus is run once, nothing is mutated or written.
  add_test(NAME ${test_name}
    COMMAND ${QUORRIN_FUZZ_BINARY_DIR}/fuzz/${target} -runs=0
      ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(${test_name} PROPERTIES
    LABELS fuzz
    TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=abort_on_error=0:detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endforeach()
