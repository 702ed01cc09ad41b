# Fuzz targets.
#
# tav_add_fuzz(<name> SOURCES <files> [LIBS <runtime libs>] [LINK <other libs>]
#              [SEEDS <dir>] [BUILT_SEEDS] [DICT <file>] [RUNS <n>] [SECONDS <s>]
#              [MAX_LEN <bytes>] [MALLOC_LIMIT_MB <mb>] [TIMEOUT <seconds per input>])
#
# SOURCES define extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)
# (and optionally LLVMFuzzerInitialize). The program is fuzz_<name>; the test
# is fuzz.<name>.
#
# Seeds: SEEDS, a folder of the source tree; BUILT_SEEDS, the folder <name>
# of the seeds the build makes from the demo and a powered-on machine
# (tests/fuzz/fuzz_seeds.cpp), when the build has the demo. DICT: a
# dictionary of the format's magic words; "BUILT" takes the one the seed
# maker writes as <name>.dict.
#
# Normal build: the sources are linked with our driver (tests/fuzz/fuzz_driver.cpp),
# which runs the target over every seed file and then over a bounded number of
# deterministic mutations of them (RUNS, default 20000, or SECONDS, default 15,
# whichever ends first). A crash, a hang (-timeout, 10 s) or one allocation
# larger than MALLOC_LIMIT_MB (default 64) plus 256 times the input size fails
# the test.
#
# -DTAVRUN_FUZZ=ON with clang: a real libFuzzer program (-fsanitize=fuzzer) and
# the whole tree instrumented with -fsanitize=fuzzer-no-link; the test then runs
# libFuzzer for the same bounds on a corpus in the build folder, seeded from
# SEEDS. Combine with -DTAVRUN_SANITIZE=ON for AddressSanitizer.
#
# Include this file (include(TavrunFuzz)) from every CMakeLists.txt that calls
# tav_add_fuzz; it is guarded, so including it more than once is harmless.
include_guard(GLOBAL)

option(TAVRUN_FUZZ "Build fuzz targets as libFuzzer programs (clang only)" OFF)

# The mode is a global property: this file runs once (include_guard), but
# tav_add_fuzz is called from many folders, each with its own variables.
if(TAVRUN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set_property(GLOBAL PROPERTY TAVRUN_FUZZ_LIBFUZZER ON)
  # Coverage feedback for the code under test, not only the target file.
  target_compile_options(tav_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(tav_options INTERFACE -fsanitize=fuzzer-no-link)
else()
  set_property(GLOBAL PROPERTY TAVRUN_FUZZ_LIBFUZZER OFF)
  if(TAVRUN_FUZZ)
    message(WARNING "TAVRUN_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++); "
                    "building the fuzz targets with the replay driver instead")
  endif()
  add_library(tav_fuzz_driver OBJECT ${TAVRUN_ROOT}/tests/fuzz/fuzz_driver.cpp)
  target_link_libraries(tav_fuzz_driver PRIVATE tav_options)
endif()

function(tav_add_fuzz name)
  cmake_parse_arguments(ARG "BUILT_SEEDS" "SEEDS;DICT;RUNS;SECONDS;MAX_LEN;MALLOC_LIMIT_MB;TIMEOUT"
                        "SOURCES;LIBS;LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "tav_add_fuzz(${name}): SOURCES is required")
  endif()
  foreach(var RUNS:20000 SECONDS:15 MAX_LEN:0 MALLOC_LIMIT_MB:64 TIMEOUT:10)
    string(REPLACE ":" ";" pair ${var})
    list(GET pair 0 key)
    list(GET pair 1 value)
    if(NOT DEFINED ARG_${key})
      set(ARG_${key} ${value})
    endif()
  endforeach()

  get_property(libfuzzer GLOBAL PROPERTY TAVRUN_FUZZ_LIBFUZZER)
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tav_options)
  if(ARG_LIBS)
    tav_link_runtime(${target} ${ARG_LIBS})
  endif()
  if(ARG_LINK)
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
  endif()
  target_compile_definitions(${target} PRIVATE
    TAVRUN_SOURCE_DIR="${TAVRUN_ROOT}" TAVRUN_BINARY_DIR="${CMAKE_BINARY_DIR}")

  set(seed_args "")
  if(ARG_SEEDS)
    if(IS_ABSOLUTE "${ARG_SEEDS}")
      set(seed_dir "${ARG_SEEDS}")
    else()
      set(seed_dir "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS}")
    endif()
    if(NOT IS_DIRECTORY "${seed_dir}")
      message(FATAL_ERROR "tav_add_fuzz(${name}): no seed folder ${seed_dir}")
    endif()
    set(seed_args "${seed_dir}")
  endif()
  # The seed maker needs the demo (its disc and game.toml).
  set(built_seeds OFF)
  if(ARG_BUILT_SEEDS AND TARGET demo_disc)
    set(built_seeds ON)
    list(APPEND seed_args "${CMAKE_BINARY_DIR}/fuzz_seeds/${name}")
    add_dependencies(${target} fuzz_seeds)
  endif()
  if(ARG_DICT STREQUAL "BUILT")
    if(built_seeds)
      set(ARG_DICT "${CMAKE_BINARY_DIR}/fuzz_seeds/${name}.dict")
    else()
      unset(ARG_DICT)
    endif()
  elseif(ARG_DICT AND NOT IS_ABSOLUTE "${ARG_DICT}")
    set(ARG_DICT "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT}")
  endif()

  set(limits -runs=${ARG_RUNS} -max_total_time=${ARG_SECONDS}
             -timeout=${ARG_TIMEOUT} -malloc_limit_mb=${ARG_MALLOC_LIMIT_MB})
  if(ARG_MAX_LEN GREATER 0)
    list(APPEND limits -max_len=${ARG_MAX_LEN})
  endif()
  if(ARG_DICT)
    list(APPEND limits -dict=${ARG_DICT})
  endif()

  if(libfuzzer)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # libFuzzer adds what it finds to its first corpus folder: keep that in
    # the build tree so the seeds in the source tree stay as they are.
    set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${target}.corpus")
    file(MAKE_DIRECTORY "${corpus}")
    set(cmd $<TARGET_FILE:${target}> ${limits} -rss_limit_mb=2048 -seed=1
            "${corpus}" ${seed_args})
  else()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:tav_fuzz_driver>)
    set(cmd $<TARGET_FILE:${target}> ${limits} -seed=1 ${seed_args})
  endif()

  if(TAVRUN_TESTS)
    math(EXPR test_timeout "${ARG_SECONDS} * 4 + 60")
    add_test(NAME fuzz.${name} COMMAND ${cmd} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${test_timeout} LABELS fuzz)
  endif()
endfunction()
