# The WebAssembly tree (Emscripten, Debian's emscripten package): Pd's sources
# from Debian's source package, libpd built from them twice, and the box's
# sources built a second time for the threaded libpd.
#
# Configured by ./dev wasm with Emscripten's toolchain file, as emcmake gives it:
#   cmake -S . -B build/wasm --toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
#
# - OMBRA_PD_SOURCE: Pd 0.57.0's sources (sid's source package puredata),
#   fetched at configure time by cmake/debian-pd-source.sh; its src/ holds
#   m_pd.h and z_libpd.h, so the box compiles against the Pd it is linked with.
# - libpd_wasm: libpd as Pd's libpd/Makefile lists it, single instance.
# - libpd_wasm_threads: the same with PDINSTANCE and PDTHREADS, compiled with
#   -pthread, as patch compilers for the web build it.
# - ombra_wasm_threaded(TARGET): TARGET_threads, TARGET's sources compiled
#   with -pthread, since wasm-ld links shared memory only from objects built
#   for it.

# Emscripten's tools run on node and need Debian's acorn, which a node of
# another origin does not find by itself.
set(OMBRA_NODE_PATH /usr/share/nodejs)
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${OMBRA_NODE_PATH})
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${OMBRA_NODE_PATH})
endforeach()
enable_language(C)
set(CMAKE_C_FLAGS_RELEASE "-O2")
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
# The node that runs the modules, with no flag of emcmake's (its
# --experimental-wasm-threads is refused by newer nodes). Emscripten's glue
# needs --no-experimental-fetch in Debian 12's node, whose fetch would take
# the module's file name for a URL.
find_program(OMBRA_NODE_EXECUTABLE NAMES nodejs node REQUIRED)
set(OMBRA_NODE ${OMBRA_NODE_EXECUTABLE} --no-experimental-fetch)

include(${CMAKE_CURRENT_LIST_DIR}/pd-source.cmake)
set(OMBRA_PD_SOURCE "${CMAKE_BINARY_DIR}/pd-source")
ombra_pd_source("${OMBRA_PD_SOURCE}" sid)
file(READ "${OMBRA_PD_SOURCE}/VERSION" OMBRA_PD_SOURCE_VERSION)
string(STRIP "${OMBRA_PD_SOURCE_VERSION}" OMBRA_PD_SOURCE_VERSION)
set(PD_INCLUDE_DIR "${OMBRA_PD_SOURCE}/src" CACHE PATH "Pd's headers" FORCE)

ombra_pd_make_list(ombra_pd_core "${OMBRA_PD_SOURCE}" PDSRC)
ombra_pd_make_list(ombra_pd_wrapper "${OMBRA_PD_SOURCE}" LIBPDSRC)

# Pd's core and the libpd wrapper, with the definitions that Emscripten's
# libc needs (endian.h, alloca.h, unistd.h) and no audio API but the dummy.
# Pd's own sources are not this project's: their warnings are not ours.
function(ombra_libpd target)
  add_library(${target} STATIC ${ombra_pd_core} ${ombra_pd_wrapper})
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-w;-ffp-contract=off;-fno-fast-math")
  target_compile_definitions(${target} PUBLIC PD USEAPI_DUMMY PD_INTERNAL HAVE_UNISTD_H
    HAVE_ALLOCA_H HAVE_ENDIAN_H ${ARGN})
  target_include_directories(${target} PUBLIC "${OMBRA_PD_SOURCE}/src")
endfunction()
ombra_libpd(libpd_wasm)
ombra_libpd(libpd_wasm_threads PDINSTANCE PDTHREADS=1)
target_compile_options(libpd_wasm_threads PUBLIC -pthread)
target_link_options(libpd_wasm_threads PUBLIC -pthread)

# TARGET_threads: TARGET's sources, include folders, definitions and links,
# compiled with -pthread; linked libraries of this project get their own copy.
function(ombra_wasm_threaded target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  list(TRANSFORM sources PREPEND "${dir}/" REGEX "^[^/]")
  add_library(${target}_threads STATIC ${sources})
  target_compile_options(${target}_threads PUBLIC -pthread)
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${target}_threads PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link} AND NOT TARGET ${link}_threads)
      ombra_wasm_threaded(${link})
    endif()
    if(TARGET ${link})
      target_link_libraries(${target}_threads PUBLIC ${link}_threads)
    endif()
  endforeach()
endfunction()
