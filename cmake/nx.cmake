# nx_library(<target> [DEPS <libs>...])
# One static library per folder: every .cpp of the folder, the folder itself
# as its public include directory, and only the layers below it as links.
function(nx_library target)
  cmake_parse_arguments(NX "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A layer with headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${NX_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${NX_DEPS})
  nx_library_unity(${target})
endfunction()

# nx_library_unity(<target> [BATCH <n>])
# Compiles the library's files in batches of NX_UNITY_BATCH (40), one translation unit per batch:
# the standard and engine headers are parsed, and the inline functions and templates they use
# compiled, once per batch instead of once per file (40 cost the SQL library a seventh less than
# 16; a single batch of it does not compile: two of its files' local names clash). So the
# file-local names (anonymous namespace, static) of one library must be distinct: two files
# defining the same one fail as "redefinition of ..." in build/<folder>/CMakeFiles/<target>.dir/
# Unity/unity_<n>_cxx.cxx, naming both files. A clash shows only when the two files share a
# batch; -DNX_UNITY_BATCH=0 puts each library into one batch and shows every clash at once,
# -DNX_UNITY=OFF compiles file by file. BATCH <n>: this library's batches hold <n> files instead.
function(nx_library_unity target)
  cmake_parse_arguments(NX "" "BATCH" "" ${ARGN})
  set(batch ${NX_UNITY_BATCH})
  if(NX_BATCH AND NOT NX_UNITY_BATCH EQUAL 0)
    set(batch ${NX_BATCH})
  endif()
  if(NX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# nx_tests(<target> LABEL <label> DEPS <libs>... [SHARDS <n>] [ALONE <files>...] [BATCH <n>] [UNSANITIZED])
# One test executable per source folder, from every .cpp in the test folder, built as a
# unity build (see nx_test_unity; BATCH: files per batch where file-local names of the folder
# clash) and run as <n> shards (see nx_test_shards). UNSANITIZED: a test that runs no engine
# code is built without the sanitizers in their variant.
function(nx_tests target)
  cmake_parse_arguments(NX "UNSANITIZED" "LABEL;SHARDS;BATCH" "DEPS;ALONE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(NOT NX_SHARDS)
    set(NX_SHARDS 1)
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${NX_DEPS} GTest::gtest_main GTest::gtest Threads::Threads)
  if(NX_UNSANITIZED AND NX_SANITIZE)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize|^--param=asan-")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endforeach()
  endif()
  nx_test_unity(${target} ALONE ${NX_ALONE} BATCH ${NX_BATCH})
  nx_test_shards(${target} LABEL ${NX_LABEL} SHARDS ${NX_SHARDS})
endfunction()

# nx_test_shards(<target> LABEL <label> SHARDS <n> [EXTRA_ARGS <args>...])
# Registers the tests of <target> with CTest as <n> processes ("<target>:<i>/<n>"), gtest
# dealing the tests out round-robin: most tests take milliseconds, so one process per test
# cost more in start-up than the tests themselves. A shard's output names every failing
# test. With NX_TEST_PER_PROCESS on, every test is its own CTest test (ctest -R Suite.Test).
function(nx_test_shards target)
  cmake_parse_arguments(NX "" "LABEL;SHARDS" "EXTRA_ARGS" ${ARGN})
  if(NX_TEST_PER_PROCESS)
    gtest_discover_tests(${target} EXTRA_ARGS ${NX_EXTRA_ARGS} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES LABELS ${NX_LABEL} TIMEOUT 300)
    return()
  endif()
  math(EXPR last "${NX_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${target}:${i}/${NX_SHARDS} COMMAND ${target} ${NX_EXTRA_ARGS})
    # The heavier executables have more shards: CTest starts those first.
    set_tests_properties(${target}:${i}/${NX_SHARDS} PROPERTIES LABELS ${NX_LABEL} TIMEOUT 900
      COST ${NX_SHARDS} ENVIRONMENT "GTEST_TOTAL_SHARDS=${NX_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# nx_test_unity(<target> [ALONE <files>...] [BATCH <n>])
# Compiles the test files of <target> in batches of NX_TEST_UNITY_BATCH (0: the whole folder in
# one), one translation unit per batch: gtest, the standard headers and the engine's headers are
# parsed, and their templates instantiated, once per batch instead of once per file (the storage
# tests in one batch cost about 40 % less than in batches of eight). So the file-local names (anonymous
# namespace, static) of the files of one test folder must be distinct; a file listed under
# ALONE is compiled on its own, and BATCH <n> keeps a folder whose files' local names clash in
# batches of <n>.
function(nx_test_unity target)
  cmake_parse_arguments(NX "" "BATCH" "ALONE" ${ARGN})
  if(NOT NX_UNITY)
    return()
  endif()
  if(NOT NX_BATCH)
    set(NX_BATCH ${NX_TEST_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NX_BATCH})
  # Each test file is included once, by its batch: a fixture in an anonymous namespace is not
  # the header hazard this warning is about.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  foreach(f ${NX_ALONE})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
