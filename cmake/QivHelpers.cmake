include_guard(GLOBAL)
include(GoogleTest)
find_package(GTest REQUIRED)

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(qiv_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qiv_test(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT s] [PREFIX p])
# One GoogleTest executable; its cases are registered with CTest one by one
# (their names prefixed with PREFIX, for two programs built from one source).
# LABELS: "slow" (tens of seconds; skip locally with -LE slow),
#         "threaded" (also run under ThreadSanitizer), "display" (needs Xvfb).
function(qiv_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS} ${CMAKE_SOURCE_DIR}/tests/sanitizer_defaults.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(QIV_TEST_PCH)
    target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
    target_precompile_headers(${name} REUSE_FROM ${QIV_TEST_PCH})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    # gtest_discover_tests cannot carry a list value through PROPERTIES.
    list(LENGTH T_LABELS n)
    if(n GREATER 1)
      message(FATAL_ERROR "qiv_test(${name}): give one label, not ${T_LABELS}")
    endif()
    list(APPEND props LABELS ${T_LABELS})
    # The ThreadSanitizer stage builds only these (target threaded_tests).
    if(T_LABELS STREQUAL "threaded")
      add_dependencies(threaded_tests ${name})
    endif()
    # Display tests share the one X server of the run (scripts/test): their
    # windows, pointer and keyboard must not meet, so they run one at a time.
    if(T_LABELS STREQUAL "display")
      list(APPEND props RESOURCE_LOCK x_display)
    endif()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# qiv_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target, built only with QIV_FUZZ.
function(qiv_fuzzer name)
  if(NOT QIV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
