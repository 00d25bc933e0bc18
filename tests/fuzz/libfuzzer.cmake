# The fuzz targets under libFuzzer: built by clang in a build of their own
# (libfuzzer/ in this build's folder), and each run by the test run from its
# corpus from a fixed seed. A corpus and a few hundred mutations of each input
# miss what takes libFuzzer tens of thousands of inputs to reach (an
# overlong id in an OK answer, read leniently, that could not be written
# back). Only in the test build, and where clang links -fsanitize=fuzzer.
if(TALVO_FUZZ OR NOT TALVO_SANITIZE)
  return()
endif()
find_program(TALVO_CLANGXX NAMES clang++ clang++-14)
set(check ${CMAKE_CURRENT_BINARY_DIR}/libfuzzer_check.cpp)
file(WRITE ${check}
  "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
if(TALVO_CLANGXX)
  execute_process(COMMAND ${TALVO_CLANGXX} -fsanitize=fuzzer ${check}
    -o ${CMAKE_CURRENT_BINARY_DIR}/libfuzzer_check RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TALVO_CLANGXX OR refused)
  message(STATUS "No clang++ that links -fsanitize=fuzzer: the fuzz targets run over their "
    "corpora only")
  return()
endif()

# Targets differ a hundredfold in what an input costs (a session is made for
# each): each runs for a while, on the same inputs in the same order every
# time, as many as fit. The overlong id took 20,000 to 800,000 inputs by the
# seed, some 4 s with seed 1.
set(TALVO_FUZZ_SECONDS 25 CACHE STRING "How long each fuzz target runs under libFuzzer")
set(TALVO_FUZZ_JOBS 4 CACHE STRING "Compilers the libFuzzer build runs at once")
get_property(targets GLOBAL PROPERTY TALVO_FUZZ_TARGETS)
get_property(corpora GLOBAL PROPERTY TALVO_FUZZ_CORPORA)
set(dir ${PROJECT_BINARY_DIR}/libfuzzer)
include(ExternalProject)
# Optimized a little (libFuzzer's usual -O1), asserts kept; the libraries
# instrumented for coverage, the targets linked with libFuzzer's main.
ExternalProject_Add(libfuzzer_targets
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${dir}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TALVO_CLANGXX} -DCMAKE_BUILD_TYPE= -DTALVO_FUZZ=ON
    -DTALVO_TESTS=ON -DTALVO_BENCH=OFF
    "-DCMAKE_CXX_FLAGS=-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --parallel ${TALVO_FUZZ_JOBS} --target ${targets}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

foreach(name corpus IN ZIP_LISTS targets corpora)
  add_test(NAME ${name}_libfuzzer COMMAND ${CMAKE_COMMAND} -DTARGET=${dir}/bin/${name}
    -DCORPUS=${corpus} -DSCRATCH=${dir}/runs/${name} -DSECONDS=${TALVO_FUZZ_SECONDS}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_libfuzzer.cmake)
  set_tests_properties(${name}_libfuzzer PROPERTIES TIMEOUT 600)
endforeach()
