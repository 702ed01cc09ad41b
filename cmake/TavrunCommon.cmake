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
  target_link_options(tav_options INTERFACE -fsanitize=address,undefined)
endif()

# Every runtime library registers itself here so that the program and the
# tests can link the whole runtime as one group (the subsystems call each
# other both ways, as the console's parts do).
set_property(GLOBAL PROPERTY TAVRUN_RUNTIME_LIBS "")

# tav_runtime_library(<name> [EXCLUDE file...])
# One static library per runtime folder, made of the folder's .cpp files.
function(tav_runtime_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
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

# tav_link_runtime(<target> [lib...])
# Links the given runtime libraries (all of them when none is named) as one
# rescanned group, so that calls between subsystems resolve in any order.
function(tav_link_runtime target)
  set(libs ${ARGN})
  if(NOT libs)
    get_property(libs GLOBAL PROPERTY TAVRUN_RUNTIME_LIBS)
  endif()
  string(REPLACE ";" "," joined "${libs}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>")
  foreach(l ${libs})
    target_link_libraries(${target} PRIVATE $<TARGET_PROPERTY:${l},INTERFACE_LINK_LIBRARIES>)
  endforeach()
endfunction()

# tav_link_bios(<target>)
# Links the built-in BIOS translation (global property TAVRUN_BIOS_LIB) as a
# whole archive, when there is one, followed by the runtime group again for
# what it calls.
function(tav_link_bios target)
  get_property(bios GLOBAL PROPERTY TAVRUN_BIOS_LIB)
  if(bios)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${bios}>")
    tav_link_runtime(${target})
  endif()
endfunction()
