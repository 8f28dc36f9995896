# Helpers shared by every module's CMakeLists.

# Warnings that our own code must pass. make test's build (TVL_WERROR) stops
# on any of them, so a new one fails the suite; a user's build (make run, make package) prints them and goes on, so
# that another compiler's new warning never stops it. A false positive of
# GCC's inside a system header is silenced at its one site, with the reason.
function(tvl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TVL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tvl_unity(<target> [solo sources...])
# With TVL_UNITY, the target's C++ sources compile in batches of TVL_UNITY_BATCH. A source
# that defines a file-local name another source of the target also defines
# compiles alone (in a batch the two would clash, or overload one another), as
# does one with compile options of its own (the loops marked -O3). In a batch
# every file is an included one, where GCC's subobject-linkage warning is a
# false alarm for classes of the file's own anonymous namespace.
# The batches are written here rather than by CMake's UNITY_BUILD, whose
# batches include each source by its absolute path: they differed from clone
# to clone, so a fresh clone missed ccache's direct mode and preprocessed
# every batch again. These include their sources relative to the batch, and
# map the batch's folder out of __FILE__ as the checkout's is.
# Sixteen rather than eight: a merged pair of batches compiled in a fifth less
# CPU than the two apart (the headers' templates are instantiated once), and
# the largest batch still takes well under a minute.
set(TVL_UNITY_BATCH 16 CACHE STRING "Sources per batch of the unity build")
function(tvl_unity target)
  if(TVL_UNITY)
    set(solo)
    foreach(source IN LISTS ARGN)
      get_filename_component(source ${source} ABSOLUTE)
      list(APPEND solo ${source})
    endforeach()
    set_property(TARGET ${target} PROPERTY TVL_UNITY_SOLO ${solo})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # Once every folder has been read, so that options a CMakeLists sets on a
    # source after declaring its target are seen.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL tvl_write_batches [[${target}]])")
  endif()
endfunction()

function(tvl_write_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(solo ${target} TVL_UNITY_SOLO)
  set(dir ${binary_dir}/CMakeFiles/${target}.dir/batches)
  set(batched)
  set(text)
  set(count 0)
  set(number 0)
  list(APPEND sources "")  # an empty last entry writes the last batch
  foreach(source IN LISTS sources)
    if(source)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(generated ${source} TARGET_DIRECTORY ${target} GENERATED)
      if(options)
        # Flags of its own (the loops marked -O3) would not match the shared
        # precompiled header's.
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
      if(NOT source MATCHES "\\.cpp$" OR source IN_LIST solo OR options OR generated)
        continue()
      endif()
      file(RELATIVE_PATH included ${dir} ${source})
      string(APPEND text "#include \"${included}\"\n")
      list(APPEND batched ${source})
      math(EXPR count "${count} + 1")
    endif()
    if(count EQUAL TVL_UNITY_BATCH OR (NOT source AND count GREATER 0))
      set(batch ${dir}/batch_${number}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${text}" @ONLY)
      target_sources(${target} PRIVATE ${batch})
      math(EXPR number "${number} + 1")
      set(text)
      set(count 0)
    endif()
  endforeach()
  if(batched)
    set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    # ccache hands the compiler the batch's path relative to the build
    # folder, so that form is mapped too.
    file(RELATIVE_PATH up ${dir} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/$" "" up "${up}")
    file(RELATIVE_PATH dir_in_build ${CMAKE_BINARY_DIR} ${dir})
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${dir}/${up}/= -fmacro-prefix-map=${dir_in_build}/${up}/=)
  endif()
endfunction()

# The test build (TVL_UNITY) parses the headers nearly every file reads
# (JSON, fmt, the standard library; GoogleTest in the tests) once for the
# libraries and once for the test programs, instead of once per batch: they
# were most of a batch's parse, and half its compile. Each donor builds the
# header with the flags of the targets that reuse it; a source with compile
# options of its own reads the headers itself. A user's build (make run,
# make package) compiles file by file without them.
# The standard headers past the first line are each read by 30 to 60 of the
# batches besides (about 2 CPU-seconds a batch).
set(TVL_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h> <algorithm> <chrono> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <thread> <unordered_map> <variant> <vector>
  <condition_variable> <deque> <fstream> <future> <random> <set> <shared_mutex> <typeindex> <unordered_set>)

function(tvl_pch_donor name kind)
  if(kind STREQUAL "program")
    add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/pch_donor_main.cpp)
  else()
    add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_donor.cpp)
  endif()
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json fmt::fmt ${ARGN})
  tvl_warnings(${name})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(tvl_reuse_pch target donor)
  if(TVL_UNITY AND NOT TARGET ${donor})
    # Declared after its users, the donor would silently serve none of them.
    message(FATAL_ERROR "${target} is declared before ${donor}, the precompiled header it shares")
  endif()
  if(TVL_UNITY)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    # A file whose flags the header does not match reads the headers itself,
    # with a warning in the log, rather than failing the build.
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endif()
endfunction()

# tvl_share_pch(<target>...): a test helper (a child a test starts, a server
# or fixture library) reuses the test build's shared header like the test
# programs: a program the tests' (built as a program, -fPIE), a library the
# modules' (-fPIC; the two headers do not mix).
function(tvl_share_pch)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      tvl_reuse_pch(${target} tvl_pch_tests)
      if(TVL_UNITY)
        # The header holds GoogleTest, built with its definitions: a child
        # that does not link it takes them too, or the header would not match.
        target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
      endif()
    else()
      tvl_reuse_pch(${target} tvl_pch_modules)
    endif()
  endforeach()
endfunction()

# tvl_cache_folder(<var> <env> <name>): where a fetch script keeps what it
# fetched outside the repository: $<env>, else the user's cache folder's
# tarnsvale/<name>, as the scripts choose it.
function(tvl_cache_folder var env name)
  if(DEFINED ENV{${env}})
    set(${var} "$ENV{${env}}" PARENT_SCOPE)
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(${var} "$ENV{XDG_CACHE_HOME}/tarnsvale/${name}" PARENT_SCOPE)
  else()
    set(${var} "$ENV{HOME}/.cache/tarnsvale/${name}" PARENT_SCOPE)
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
  tvl_reuse_pch(${name} tvl_pch_modules)
  tvl_command_contract(${name})
  set_property(GLOBAL APPEND PROPERTY TVL_MODULES ${name})
endfunction()

# A module whose folder holds commands.json gets, for each source file it
# describes, a generated header with that file's command list, argument keys
# and typed argument readers, and one records.h with the family's described
# C++ records (tools/contract_gen).
function(tvl_command_contract target)
  set(desc ${CMAKE_CURRENT_SOURCE_DIR}/commands.json)
  if(NOT EXISTS ${desc})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${desc})
  file(READ ${desc} text)
  string(JSON count LENGTH "${text}" sources)
  # A description may hold only the events a folder sends: then it has no
  # command lists, only its records.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(gen_root ${CMAKE_BINARY_DIR}/generated)
  set(tool ${PROJECT_SOURCE_DIR}/tools/contract_gen/contract_gen.py)
  # A family's headers name records and answers other families describe,
  # so every description is an input (a header that comes out the same is
  # left as it was, and nothing that includes it is built again).
  file(GLOB_RECURSE all_descs ${PROJECT_SOURCE_DIR}/src/*/commands.json)
  set(outputs)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON stem MEMBER "${text}" sources ${i})
      string(REGEX REPLACE "\\.cpp$" "" base ${stem})
      set(out ${gen_root}/contract/${rel}/${base}.commands.h)
      add_custom_command(OUTPUT ${out}
        COMMAND ${Python3_EXECUTABLE} ${tool} cpp ${desc} ${stem} ${out}
        DEPENDS ${all_descs} ${tool}
        COMMENT "Generating the command list of ${rel}/${stem}")
      list(APPEND outputs ${out})
    endforeach()
  endif()
  # The family's records that name a C++ struct: struct, writer and reader.
  set(records ${gen_root}/contract/${rel}/records.h)
  add_custom_command(OUTPUT ${records}
    COMMAND ${Python3_EXECUTABLE} ${tool} records ${desc} ${records}
    DEPENDS ${all_descs} ${tool}
    COMMENT "Generating the records of ${rel}")
  list(APPEND outputs ${records})
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PUBLIC ${gen_root})
endfunction()

# tvl_test(<name> SOURCES ... LIBS ... [COMMANDS] [FACE_MODELS] [SOLO ...])
# One GoogleTest program linking the libraries it tests (LIBS) and the basic
# test helpers; COMMANDS adds the command harness, which brings the whole
# program's command table. FACE_MODELS runs it on the tiny fixture models
# that face_model_maker (tests/face) writes at test time. Each test case is
# its own CTest entry.
function(tvl_test name)
  cmake_parse_arguments(T "COMMANDS;FACE_MODELS;SPEECH_MODELS" "" "SOURCES;LIBS;SOLO" ${ARGN})
  if(T_COMMANDS)
    list(APPEND T_LIBS tvl_test_commands)
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:tvl_test_hooks>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} tvl_test_support GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  tvl_warnings(${name})
  tvl_unity(${name} ${T_SOLO})
  tvl_reuse_pch(${name} tvl_pch_tests)
  # A program finds the ONNX Runtime beside itself, as the program in the
  # build folder does (src/face/CMakeLists.txt).
  if(TVL_ONNXRUNTIME_DIR AND EXISTS ${TVL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so)
    file(CREATE_LINK ${TVL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so ${CMAKE_CURRENT_BINARY_DIR}/libonnxruntime.so SYMBOLIC)
  endif()
  if(T_SPEECH_MODELS)
    # The generated speech models beside the face models they load with.
    target_compile_definitions(${name} PRIVATE TVL_TEST_MODELS="tests/face/fixture_models"
      TVL_SPEECH_MODELS="tests/speech/speech_models" TVL_ORT_LIBRARY_DIR="${TVL_ONNXRUNTIME_DIR}/lib")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES FIXTURES_REQUIRED "speech_models;face_models")
  elseif(T_FACE_MODELS)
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
