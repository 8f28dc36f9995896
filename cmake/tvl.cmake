# Helpers shared by every module's CMakeLists.

# Warnings that our own code must pass. GCC 12's maybe-uninitialized reports
# false positives on std::variant moves (Result<T>) at -O2, so it stays a warning.
function(tvl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=maybe-uninitialized)
endfunction()

# tvl_unity(<target> [solo sources...])
# With TVL_UNITY, the target's sources compile in batches of eight. A source
# that defines a file-local name another source of the target also defines
# compiles alone (in a batch the two would clash, or overload one another).
# In a batch every file is an included one, where GCC's subobject-linkage
# warning is a false alarm for classes of the file's own anonymous namespace.
function(tvl_unity target)
  if(TVL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    if(ARGN)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# tvl_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [SOLO ...])
# A static library of the application. Modules register themselves so the
# application library links all of them. SOLO names sources (also in SOURCES)
# that a unity build compiles alone.
function(tvl_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS;SOLO" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  tvl_warnings(${name})
  tvl_unity(${name} ${M_SOLO})
  set_property(GLOBAL APPEND PROPERTY TVL_MODULES ${name})
endfunction()

# tvl_test(<name> SOURCES ... LIBS ... [COMMANDS] [FACE_MODELS] [SOLO ...])
# One GoogleTest program linking the libraries it tests (LIBS) and the basic
# test helpers; COMMANDS adds the command harness, which brings the whole
# program's command table. FACE_MODELS runs it on the tiny fixture models
# that face_model_maker (tests/face) writes at test time. Each test case is
# its own CTest entry.
function(tvl_test name)
  cmake_parse_arguments(T "COMMANDS;FACE_MODELS" "" "SOURCES;LIBS;SOLO" ${ARGN})
  if(T_COMMANDS)
    list(APPEND T_LIBS tvl_test_commands)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tvl_test_support GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  tvl_warnings(${name})
  tvl_unity(${name} ${T_SOLO})
  if(T_FACE_MODELS)
    target_compile_definitions(${name} PRIVATE TVL_TEST_MODELS="tests/face/fixture_models"
      TVL_ORT_LIBRARY_DIR="${TVL_ONNXRUNTIME_DIR}/lib")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED face_models)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Programs of the build that a test starts: each NAME program pair becomes
# the definition NAME, the program's path inside the build folder, which
# tests/support/build_paths.h resolves when the test runs. An absolute path
# would tie every compile of the test to this clone's folder and miss the
# compiler cache in any other clone. The test is built after the programs.
function(tvl_test_starts target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs macro program)
    add_dependencies(${target} ${program})
    target_compile_definitions(${target} PRIVATE
      ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>")
  endwhile()
endfunction()
