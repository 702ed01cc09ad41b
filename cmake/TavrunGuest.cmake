# Guest programs and their translation.
#
# add_guest_program(<name> SOURCES src... [DEFINES d...] [INCLUDES dir...] [CFLAGS flag...]
#                   [START file])
#   Builds a MIPS R3000A program with Debian's mipsel cross compiler, our own
#   start-up code (tests/guest/common, or the START file in its place) and
#   linker script, and converts it
#   into a PS-X EXE. Outputs in ${CMAKE_BINARY_DIR}/guest/<name>/:
#   <name>.elf, <name>.exe and <name>.syms (function entries for the code
#   generator). Target guest_<name>; its properties GUEST_ELF, GUEST_EXE and
#   GUEST_SYMBOLS name the files.
#
# add_guest_translation(<name> (GUEST <program> [NO_SYMBOLS] | EXE <file> [SYMBOLS <file>])
#                       KIND game|bios|shard [PARTS n] [BASE addr] [OPTIONS opt...])
#   Runs the code generator over the image and compiles its output into the
#   static library <name>. Sources go to ${CMAKE_BINARY_DIR}/generated/<name>/.
#   GUEST uses the program's symbol list unless NO_SYMBOLS asks for
#   discovery from the entry point.
#
# TAVRUN_GUEST_AVAILABLE is ON when the cross compiler was found.

set(TAVRUN_GUEST_COMMON ${TAVRUN_ROOT}/tests/guest/common)
find_program(TAVRUN_GUEST_CC mipsel-linux-gnu-gcc)
if(TAVRUN_GUEST_CC)
  set(TAVRUN_GUEST_AVAILABLE ON)
else()
  set(TAVRUN_GUEST_AVAILABLE OFF)
  message(STATUS "mipsel-linux-gnu-gcc not found: guest programs are not built")
endif()

# The options of translated code, after the project's common ones (-g1,
# the sanitizers) on the command line, where they take effect. Generated
# code is large and flat; debug information of it helps nobody. It is
# linked only into programs, never into a shared object: compiled
# position-independent for an executable, it reaches the runtime's
# variables directly instead of through the global offset table.
set(TAVRUN_TRANSLATED_OPTIONS -g0 -fPIE)
# In an optimised build its optimisation is chosen for it: -O2 without
# the passes that cost compile time on these long flat functions and gain
# them nothing (measured on the guest loops, whose compiled code runs the
# same host instructions per pass as at -O3, for about a sixth less
# compiler work than -O3). The generator builds overlay shards with the
# same options (kTranslatedCodeOptions, tools/codegen/main.cpp).
set(TAVRUN_TRANSLATED_COLD_OPTIONS)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND TAVRUN_TRANSLATED_OPTIONS -O2 -fno-schedule-insns2 -fno-tree-vectorize -fno-tree-tail-merge
       -fno-crossjumping -fno-code-hoisting -fno-reorder-blocks-and-partition -fira-region=one)
  # The parts of the cold functions (game and built-in BIOS, each part's
  # <part>.opt): -O1 without points-to analysis, dominator optimisations,
  # full redundancy elimination, static branch prediction, loop header
  # copying, copy propagation, dead store elimination, if-conversion, RTL
  # forward propagation, hard register copy propagation, shrink-wrapping,
  # wide type splitting and deferred pops: with their memory accesses out
  # of line such functions cost the compiler 30% of the work of the hot
  # options (-O1 alone: 44%), for code that runs each instruction once per
  # call (about 5% more machine code than with the last seven). Jump
  # threading saves nothing on them and costs a function with hundreds of
  # calls a quarter of its compile time (its updates of the SSA form grow
  # with the square of the function's size).
  set(TAVRUN_TRANSLATED_COLD_OPTIONS -O1 -fno-tree-pta -fno-tree-dominator-opts -fno-tree-fre
      -fno-guess-branch-probability -fno-tree-ch -fno-tree-copy-prop -fno-tree-dse -fno-dse -fno-if-conversion
      -fno-if-conversion2 -fno-forward-propagate -fno-cprop-registers -fno-shrink-wrap -fno-split-wide-types
      -fno-defer-pop -fno-thread-jumps)
endif()
# Its memory accesses are the CPU record's and the guest arrays', every one
# bounds-checked or masked by the code itself: the sanitizer build keeps
# UndefinedBehaviorSanitizer on it but not AddressSanitizer, whose
# instrumentation of functions this large costs more compile time than
# all the rest of a test build.
if(TAVRUN_SANITIZE)
  list(APPEND TAVRUN_TRANSLATED_OPTIONS -fno-sanitize=address)
endif()

# The part files of a game's translation: as many as a game of 300,000
# instructions fills with parts the compiler holds in memory comfortably;
# the generator fills fewer for a smaller one and leaves the rest empty.
set(TAVRUN_GAME_PARTS 64)

set(TAVRUN_GUEST_CFLAGS
  -march=r3000 -mtune=r3000 -mno-abicalls -fno-pic -msoft-float -G0
  -ffreestanding -fno-builtin -nostdlib -O2 -fno-tree-loop-distribute-patterns -Wall -Wextra)
set(TAVRUN_GUEST_LDFLAGS -nostdlib -no-pie -static -Wl,--build-id=none)

function(add_guest_program name)
  cmake_parse_arguments(ARG "" "START" "SOURCES;DEFINES;INCLUDES;CFLAGS" ${ARGN})
  if(NOT TAVRUN_GUEST_AVAILABLE)
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/guest/${name})
  file(MAKE_DIRECTORY ${out})
  set(flags ${TAVRUN_GUEST_CFLAGS} ${ARG_CFLAGS} -I${TAVRUN_GUEST_COMMON})
  foreach(d ${ARG_DEFINES})
    list(APPEND flags -D${d})
  endforeach()
  foreach(i ${ARG_INCLUDES})
    list(APPEND flags -I${i})
  endforeach()
  set(objs)
  if(NOT ARG_START)
    set(ARG_START ${TAVRUN_GUEST_COMMON}/crt0.S)
  endif()
  foreach(src ${ARG_SOURCES} ${ARG_START} ${TAVRUN_GUEST_COMMON}/guest_rt.c)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(base ${abs} NAME)
    set(obj ${out}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${TAVRUN_GUEST_CC} ${flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Guest compile ${name}/${base}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${out}/${name}.elf)
  set(ld ${TAVRUN_GUEST_COMMON}/guest.ld)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${TAVRUN_GUEST_CC} ${TAVRUN_GUEST_CFLAGS} ${TAVRUN_GUEST_LDFLAGS} -T ${ld} ${objs} -o ${elf}
    DEPENDS ${objs} ${ld}
    COMMENT "Guest link ${name}"
    VERBATIM)
  add_custom_command(OUTPUT ${out}/${name}.exe ${out}/${name}.syms
    COMMAND tav_psxexe --elf ${elf} --exe ${out}/${name}.exe --symbols ${out}/${name}.syms
    DEPENDS ${elf} tav_psxexe
    COMMENT "PS-X EXE ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out}/${name}.exe ${out}/${name}.syms)
  set_target_properties(guest_${name} PROPERTIES
    GUEST_ELF ${elf} GUEST_EXE ${out}/${name}.exe GUEST_SYMBOLS ${out}/${name}.syms)
endfunction()

function(add_guest_translation name)
  cmake_parse_arguments(ARG "NO_SYMBOLS" "GUEST;EXE;SYMBOLS;KIND;PARTS;BASE" "OPTIONS;DEPENDS" ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND game)
  endif()
  if(NOT ARG_PARTS)
    set(ARG_PARTS 1)
  endif()
  set(deps ${ARG_DEPENDS})
  if(ARG_GUEST)
    if(NOT TAVRUN_GUEST_AVAILABLE)
      return()
    endif()
    set(ARG_EXE ${CMAKE_BINARY_DIR}/guest/${ARG_GUEST}/${ARG_GUEST}.exe)
    if(NOT ARG_NO_SYMBOLS)
      set(ARG_SYMBOLS ${CMAKE_BINARY_DIR}/guest/${ARG_GUEST}/${ARG_GUEST}.syms)
    endif()
    list(APPEND deps guest_${ARG_GUEST})
  endif()
  if(NOT ARG_EXE)
    message(FATAL_ERROR "add_guest_translation(${name}): EXE or GUEST is required")
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${name})
  file(MAKE_DIRECTORY ${out})
  set(args --kind ${ARG_KIND} --input ${ARG_EXE} --out-dir ${out} --name ${name} --parts ${ARG_PARTS}
      --report ${out}/${name}_report.txt)
  if(ARG_SYMBOLS)
    list(APPEND args --symbols ${ARG_SYMBOLS})
    list(APPEND deps ${ARG_SYMBOLS})
  endif()
  if(ARG_BASE)
    list(APPEND args --base ${ARG_BASE})
  endif()
  list(APPEND args ${ARG_OPTIONS})
  # Game and built-in BIOS code (the fast form) comes in two classes: hot
  # functions (a loop, or small) compiled with the options below, and the
  # large straight-line ones, which run each instruction at most once per
  # call, in parts of their own with cheaper options. The generator writes
  # each part's extra options into <part>.opt (empty for hot parts), which
  # the compiler reads as a response file after the options below; a cold
  # function in a hot part gets the same options from a pragma around it.
  set(fast_kind OFF)
  if(ARG_KIND STREQUAL "game" OR ARG_KIND STREQUAL "bios")
    set(fast_kind ON)
  endif()
  if(fast_kind)
    foreach(o ${TAVRUN_TRANSLATED_COLD_OPTIONS})
      list(APPEND args --cold-option ${o})
    endforeach()
  endif()
  # The parts include the kind's preamble, written once beside them.
  string(REPLACE "-" "_" header_kind ${ARG_KIND})
  set(srcs ${out}/${name}_dispatch.cpp)
  set(headers ${out}/tav_prelude_${header_kind}.h)
  set(optfiles)
  math(EXPR last "${ARG_PARTS} - 1")
  foreach(i RANGE ${last})
    list(APPEND srcs ${out}/${name}_part${i}.cpp)
    if(fast_kind)
      list(APPEND optfiles ${out}/${name}_part${i}.opt)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${srcs} ${headers} ${optfiles} ${out}/${name}_report.txt
    COMMAND tav_codegen ${args}
    DEPENDS ${ARG_EXE} ${deps} tav_codegen
    COMMENT "Translating ${name} (${ARG_KIND})"
    VERBATIM)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC tav_options)
  set(opts ${TAVRUN_TRANSLATED_OPTIONS})
  # As options of the sources: they come after the project's common options
  # (-g1, the sanitizers) on the command line, where they take effect.
  set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "${opts}")
  if(fast_kind)
    foreach(i RANGE ${last})
      set_source_files_properties(${out}/${name}_part${i}.cpp PROPERTIES
        COMPILE_OPTIONS "${opts};@${out}/${name}_part${i}.opt"
        OBJECT_DEPENDS ${out}/${name}_part${i}.opt)
    endforeach()
  endif()
  set_target_properties(${name} PROPERTIES GUEST_TRANSLATION_DIR ${out})
endfunction()

# add_guest_runner_test(<test> GUEST <program> SOURCES runner.cpp... [TRANSLATION lib]
#                       [FAKE_RUNTIME] [LIBS libs...] [ENV VAR=value])
#   A host runner: translates the guest program into the library
#   <program>_native (or uses the translation library given) and links it with the runner sources and either the
#   test stand-in runtime (FAKE_RUNTIME), the given runtime libraries, or
#   (neither given) the whole runtime. Runners on a real runtime are also
#   registered a second time, prefixed "interp:", with PSX_FORCE_INTERP=1.
#   ENV (one VAR=value) sets an environment variable for both registrations.
function(add_guest_runner_test test)
  cmake_parse_arguments(ARG "FAKE_RUNTIME" "GUEST;TRANSLATION" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT TAVRUN_GUEST_AVAILABLE)
    return()
  endif()
  if(NOT ARG_TRANSLATION)
    set(ARG_TRANSLATION ${ARG_GUEST}_native)
  endif()
  if(NOT TARGET ${ARG_TRANSLATION})
    add_guest_translation(${ARG_TRANSLATION} GUEST ${ARG_GUEST} KIND game)
  endif()
  set(srcs ${ARG_SOURCES} ${TAVRUN_GUEST_COMMON}/guest_runner.cpp)
  set(libs ${ARG_TRANSLATION} ${ARG_LIBS})
  if(ARG_FAKE_RUNTIME)
    if(NOT TARGET tav_guest_fake_runtime)
      add_library(tav_guest_fake_runtime STATIC ${TAVRUN_GUEST_COMMON}/fake_runtime.cpp)
      target_link_libraries(tav_guest_fake_runtime PUBLIC tav_options)
      target_include_directories(tav_guest_fake_runtime PUBLIC ${TAVRUN_GUEST_COMMON})
    endif()
    list(APPEND libs tav_guest_fake_runtime)
  elseif(NOT ARG_LIBS)
    get_property(all GLOBAL PROPERTY TAVRUN_RUNTIME_LIBS)
    list(APPEND libs ${all})
  endif()
  set(props)
  set(interp_props)
  if(ARG_ENV)
    set(props PROPERTIES ENVIRONMENT "${ARG_ENV}")
    # The interpreted registration has its own ENVIRONMENT: these come as
    # modifications (one variable; the discovery script would split a list).
    string(REGEX REPLACE "^([^=]*)=(.*)$" "\\1=set:\\2" mod "${ARG_ENV}")
    set(interp_props ENVIRONMENT_MODIFICATION "${mod}")
  endif()
  tav_add_test(${test} SOURCES ${srcs} LIBS ${libs} ${props})
  # On the real runtime the same program runs a second time with every
  # dispatch interpreted (PSX_FORCE_INTERP); its results must not change.
  if(NOT ARG_FAKE_RUNTIME)
    gtest_discover_tests(${test} DISCOVERY_MODE PRE_TEST TEST_PREFIX "interp:"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES TIMEOUT 300 ENVIRONMENT "PSX_FORCE_INTERP=1" ${interp_props})
  endif()
  target_include_directories(${test} PRIVATE ${TAVRUN_GUEST_COMMON})
  target_compile_definitions(${test} PRIVATE
    GUEST_EXE="${CMAKE_BINARY_DIR}/guest/${ARG_GUEST}/${ARG_GUEST}.exe"
    GUEST_ELF="${CMAKE_BINARY_DIR}/guest/${ARG_GUEST}/${ARG_GUEST}.elf"
    GUEST_SYMBOLS="${CMAKE_BINARY_DIR}/guest/${ARG_GUEST}/${ARG_GUEST}.syms"
    GUEST_GENERATED_DIR="${CMAKE_BINARY_DIR}/generated/${ARG_TRANSLATION}")
endfunction()

# add_guest_blob(<name> SOURCE file.c ADDRESS addr ENTRY symbol)
#   Guest code linked at a RAM address and taken as raw bytes (its text
#   only), as a game keeps code on its disc to load at run time. Output
#   ${CMAKE_BINARY_DIR}/guest/<name>/<name>.bin; target guest_<name>.
#   Defined once, whoever asks first.
find_program(TAVRUN_GUEST_OBJCOPY mipsel-linux-gnu-objcopy)
function(add_guest_blob name)
  cmake_parse_arguments(ARG "" "SOURCE;ADDRESS;ENTRY" "" ${ARGN})
  if(NOT TAVRUN_GUEST_AVAILABLE OR TARGET guest_${name})
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/guest/${name})
  file(MAKE_DIRECTORY ${out})
  add_custom_command(OUTPUT ${out}/${name}.bin
    COMMAND ${TAVRUN_GUEST_CC} ${TAVRUN_GUEST_CFLAGS} -fno-toplevel-reorder -fno-jump-tables
            ${TAVRUN_GUEST_LDFLAGS} -Wl,-Ttext=${ARG_ADDRESS} -Wl,-e,${ARG_ENTRY} ${ARG_SOURCE} -o ${out}/${name}.elf
    COMMAND ${TAVRUN_GUEST_OBJCOPY} -O binary -j .text ${out}/${name}.elf ${out}/${name}.bin
    DEPENDS ${ARG_SOURCE}
    COMMENT "Guest blob ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out}/${name}.bin)
endfunction()
