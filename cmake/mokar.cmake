# Project helpers: one static library per folder, one test program per test file.

# mokar_add_library(NAME <lib> SRCS <files...> DEPS <libs...>)
function(mokar_add_library)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  if(ARG_SRCS)
    add_library(${ARG_NAME} STATIC ${ARG_SRCS})
    target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  else()
    # Headers only so far.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# mokar_add_tests(LIB <lib> TESTS <files...> [DEPS <extra libs...>] [LABEL <label>])
# Each test file becomes its own program, so one broken test never hides the others.
# LABEL goes on every test of these programs, and target tests_<label> builds the programs of
# the label. "threads" marks programs that start threads (their own, the worker pool's or those
# of the mokar program they run), which the thread-sanitizer tree builds and runs
# (cmake --build <tree> --target tests_threads && ctest --test-dir <tree> -L threads).
function(mokar_add_tests)
  cmake_parse_arguments(ARG "" "LIB;LABEL" "TESTS;DEPS" ${ARGN})
  set(properties TIMEOUT 120)
  if(ARG_LABEL)
    list(APPEND properties LABELS ${ARG_LABEL})
    if(NOT TARGET tests_${ARG_LABEL})
      add_custom_target(tests_${ARG_LABEL})
    endif()
  endif()
  foreach(src IN LISTS ARG_TESTS)
    get_filename_component(name ${src} NAME_WE)
    set(target ${ARG_LIB}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIB} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${target} PRIVATE MOKAR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    if(ARG_LABEL)
      add_dependencies(tests_${ARG_LABEL} ${target})
    endif()
  endforeach()
endfunction()

# mokar_test_environment(TESTS <Suite.Test...> MODIFY <VAR=op:value...>)
# Changes the environment of single tests of a program of this folder (ctest's
# ENVIRONMENT_MODIFICATION entries, for example ASAN_OPTIONS=string_append::name=1). The tests
# exist only once ctest has listed the programs, so the change goes into a file that ctest
# reads after those lists.
function(mokar_test_environment)
  cmake_parse_arguments(ARG "" "" "TESTS;MODIFY" ${ARGN})
  list(GET ARG_TESTS 0 first)
  string(MAKE_C_IDENTIFIER "${first}" id)
  set(script "set_tests_properties(")
  foreach(test IN LISTS ARG_TESTS)
    string(APPEND script " [==[${test}]==]")
  endforeach()
  string(APPEND script " PROPERTIES ENVIRONMENT_MODIFICATION [==[${ARG_MODIFY}]==])\n")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${id}_environment.cmake")
  file(WRITE "${file}" "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# mokar_add_bench(NAME <target> SRCS <files...> DEPS <libs...>)
function(mokar_add_bench)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
