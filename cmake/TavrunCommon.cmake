# Shared settings for every target of the project.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SDL2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# Compile options of our own code: warnings on, sanitizers when asked.
add_library(tav_options INTERFACE)
target_compile_options(tav_options INTERFACE -Wall -Wextra)
target_include_directories(tav_options INTERFACE ${TAVRUN_ROOT}/runtime/include)
target_link_libraries(tav_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
if(TAVRUN_SANITIZE)
  target_compile_options(tav_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    # Line tables are all the sanitizer reports need; full debug information
    # in every statically linked test program costs gigabytes of disk.
    -g1)
  # Packed relative relocations and compressed line tables: each statically
  # linked test program is about half the size (the sanitizers' global
  # records make PIE relocations the largest part), with the same reports.
  target_link_options(tav_options INTERFACE -fsanitize=address,undefined
    -Wl,-z,pack-relative-relocs -Wl,--compress-debug-sections=zlib)
endif()

# The floors of the runtime (tools/layers.txt): each folder's library may
# call only the libraries of lower floors. Programs link the runtime in
# floor order, top first, as plain static libraries with no rescan, so a
# call that reaches upward stays unresolved.
file(STRINGS ${TAVRUN_ROOT}/tools/layers.txt tav_layer_lines REGEX "^floor ")
set(TAVRUN_FLOOR_ORDER "")
set(TAVRUN_RUNTIME_DIRS "")
foreach(line ${tav_layer_lines})
  string(REGEX REPLACE "^floor [0-9]+ " "" folders "${line}")
  string(REPLACE " " ";" folders "${folders}")
  list(APPEND TAVRUN_RUNTIME_DIRS ${folders})
  set(floor_libs "")
  foreach(f ${folders})
    list(APPEND floor_libs tav_${f})
  endforeach()
  foreach(l ${floor_libs})
    set(TAVRUN_SIBLINGS_${l} ${floor_libs})
  endforeach()
  # Lowest floor first in the file; the link order is the reverse.
  list(PREPEND TAVRUN_FLOOR_ORDER ${floor_libs})
endforeach()

# Every runtime library registers itself here so that the program and the
# tests can link the whole runtime.
set_property(GLOBAL PROPERTY TAVRUN_RUNTIME_LIBS "")

# tav_runtime_library(<name> [EXCLUDE file...] [SOURCES file...] [EXCLUDE_GLOB])
# One static library per runtime folder, made of the folder's .cpp files
# (only the SOURCES given with EXCLUDE_GLOB).
function(tav_runtime_library name)
  cmake_parse_arguments(ARG "EXCLUDE_GLOB" "" "EXCLUDE;SOURCES" ${ARGN})
  set(srcs)
  if(NOT ARG_EXCLUDE_GLOB)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  list(APPEND srcs ${ARG_SOURCES})
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC tav_options)
  set_property(GLOBAL APPEND PROPERTY TAVRUN_RUNTIME_LIBS ${name})
endfunction()

# tav_floor_sort(<out> lib...)
# The libraries in link order: those on no floor (translated guest code,
# test stand-ins) first in their given order, then the runtime's from the
# top floor down.
function(tav_floor_sort out)
  set(sorted "")
  foreach(l ${ARGN})
    list(FIND TAVRUN_FLOOR_ORDER ${l} i)
    if(i EQUAL -1)
      list(APPEND sorted ${l})
    endif()
  endforeach()
  foreach(l ${TAVRUN_FLOOR_ORDER})
    list(FIND ARGN ${l} i)
    if(NOT i EQUAL -1)
      list(APPEND sorted ${l})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sorted)
  set(${out} ${sorted} PARENT_SCOPE)
endfunction()

# tav_link_runtime(<target> [BIOS] [WHOLE lib...] [lib...])
# Links the given runtime libraries (all of them when none is named) in
# floor order. Ahead of them, linked whole: the built-in BIOS translation
# (BIOS; the global property TAVRUN_BIOS_LIB, when there is one) and the
# WHOLE libraries (translations that nothing names but the runtime's weak
# references and their own dispatch tables), so that what they call is
# found in the runtime that follows.
function(tav_link_runtime target)
  cmake_parse_arguments(ARG "BIOS" "" "WHOLE" ${ARGN})
  set(whole ${ARG_WHOLE})
  if(ARG_BIOS)
    get_property(bios GLOBAL PROPERTY TAVRUN_BIOS_LIB)
    list(PREPEND whole ${bios})
  endif()
  foreach(w ${whole})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${w}>")
  endforeach()
  set(libs ${ARG_UNPARSED_ARGUMENTS})
  if(NOT libs)
    get_property(libs GLOBAL PROPERTY TAVRUN_RUNTIME_LIBS)
  endif()
  tav_floor_sort(libs ${libs})
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# tav_floor_link_checks()
# One link per runtime library: every object of the library, then only the
# libraries of lower floors. A call from the library to a higher floor is
# an undefined reference, so the build fails.
function(tav_floor_link_checks)
  get_property(all GLOBAL PROPERTY TAVRUN_RUNTIME_LIBS)
  # Written only when its text changes, so that configuring again (as
  # run.sh does every time) leaves the checks' objects current.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/floor_check_main.cpp CONTENT "int main() { return 0; }\n")
  foreach(lib ${all})
    list(FIND TAVRUN_FLOOR_ORDER ${lib} pos)
    if(pos EQUAL -1)
      continue()
    endif()
    set(below "")
    list(LENGTH TAVRUN_FLOOR_ORDER n)
    math(EXPR first "${pos} + 1")
    # The libraries after lib in link order that are not on its floor.
    foreach(i RANGE ${first} ${n})
      if(i LESS n)
        list(GET TAVRUN_FLOOR_ORDER ${i} l)
        if(TARGET ${l} AND NOT l IN_LIST TAVRUN_SIBLINGS_${lib})
          list(APPEND below ${l})
        endif()
      endif()
    endforeach()
    add_executable(floor_check_${lib} ${CMAKE_BINARY_DIR}/floor_check_main.cpp)
    set_target_properties(floor_check_${lib} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/floor_checks)
    target_link_libraries(floor_check_${lib} PRIVATE tav_options
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>" ${below})
  endforeach()
endfunction()
