# add_fuzz_target(NAME name SOURCES src... [LIBRARIES lib...] [SANDBOX sandbox-option...])
# A libFuzzer target with its seed corpus in ${CMAKE_CURRENT_SOURCE_DIR}/corpus/<name>,
# and a short bounded run of it as a test (FUZZ_SECONDS each; new inputs go to the
# build tree, the seed corpus stays as committed). With SANDBOX, the run goes through
# scripts/sandbox with those options (for targets that need a bus, a daemon, ...).
set(FUZZ_SECONDS 20 CACHE STRING "Length of each fuzz target's run in the test suite")

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()

function(add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBRARIES;INCLUDES;SANDBOX" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE ${fuzz_flags})
  target_link_options(${F_NAME} PRIVATE ${fuzz_flags})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBRARIES})
  target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/found/${F_NAME})
  file(MAKE_DIRECTORY ${found})
  set(runner)
  if(F_SANDBOX)
    set(runner ${SANDBOX} ${F_SANDBOX} --)
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${runner} $<TARGET_FILE:${F_NAME}> -max_total_time=${FUZZ_SECONDS} -print_final_stats=1
            ${found} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600 LABELS fuzz
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
