# Warnings that hold for every target of ours.
function(kora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KORA_WERROR}>:-Werror>)
  # GCC 12 at -O3 reports a false -Wrestrict inside std::string's own
  # concatenation (GCC bug 105329); only that compiler goes without the warning.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# kora_add_library(NAME SOURCES... [LIBS deps...])
# One static library per folder; its headers are included as "folder/header.h".
function(kora_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  kora_warnings(${name})
endfunction()

# kora_add_test(NAME SOURCES... LIBS... [NEEDS_GUI] [LABELS ...])
# NEEDS_GUI runs the test on Qt's offscreen platform, so it needs no display.
function(kora_add_test name)
  if(NOT KORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NEEDS_GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kora_test_support GTest::gtest GTest::gtest_main)
  kora_warnings(${name})
  set(env "")
  if(ARG_NEEDS_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "${env}" LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
