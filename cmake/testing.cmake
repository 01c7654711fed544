# add_sandboxed_test(NAME name [SANDBOX option...] COMMAND command...)
# Runs COMMAND inside scripts/sandbox with the given sandbox options, with the
# environment every test shares (sanitizer options, G_DEBUG for GLib code).
function(add_sandboxed_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SANDBOX;COMMAND;LABELS" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${SANDBOX} ${T_SANDBOX} -- ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${TEST_ENVIRONMENT}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

set(asan_options detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1)
set(TEST_ENVIRONMENT
  "ASAN_OPTIONS=${asan_options}"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../tests/lsan.supp:print_suppressions=0")

# Cross-built ARM tests: the sandbox runs ARM programs (and the scripts that
# start them) under qemu-arm; unsandboxed tests use CMAKE_CROSSCOMPILING_EMULATOR.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  list(APPEND TEST_ENVIRONMENT "SANDBOX_ARM=1")
endif()

# For tests of programs that load a GL driver: in the sanitizer build the
# driver stays loaded until the leak report (tests/support/keep-modules-loaded.c,
# preloaded into the sandboxed command). The preload comes before the sanitizer
# runtime, hence the link-order check off.
if(SANITIZE)
  set(KEEP_MODULES_LOADED_ENVIRONMENT
    "SANDBOX_PRELOAD=$<TARGET_FILE:keep-modules-loaded>"
    "ASAN_OPTIONS=${asan_options}:verify_asan_link_order=0")
endif()

# add_readme_recipe_tests(component...)
# One test per component: its recipe in README.md ("Use each component by
# hand") run as written, in the sandbox the recipe opens, against this build.
function(add_readme_recipe_tests)
  foreach(component ${ARGN})
    set(name readme_recipe_${component})
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-readme-recipe.sh
              ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${component})
    set(environment ${TEST_ENVIRONMENT})
    if(SANITIZE AND component STREQUAL "swirl")
      list(APPEND environment ${KEEP_MODULES_LOADED_ENVIRONMENT})
    elseif(SANITIZE AND component STREQUAL "launcher")
      list(APPEND environment
        "ASAN_OPTIONS=${asan_options}:suppressions=${PROJECT_SOURCE_DIR}/launcher/tests/asan.supp")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${environment}"
      LABELS "readme;${component}")
  endforeach()
endfunction()
