# Shared part of the mingw-w64 cross toolchains; OMBRA_MINGW_TRIPLET names the
# target (x86_64-w64-mingw32 or i686-w64-mingw32) before this file is included.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model (std::mutex and std::thread, which GoogleTest needs),
# its threading library linked in statically like the rest of the runtime.
find_program(CMAKE_C_COMPILER NAMES ${OMBRA_MINGW_TRIPLET}-gcc-posix ${OMBRA_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OMBRA_MINGW_TRIPLET}-g++-posix ${OMBRA_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${OMBRA_MINGW_TRIPLET}-windres)
find_program(OMBRA_DLLTOOL NAMES ${OMBRA_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${OMBRA_MINGW_TRIPLET}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${OMBRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Pd's headers are the build machine's: they serve every target.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# The language runtime goes into each binary, so that a DLL imports only the
# host's library and the system's own (msvcrt.dll, KERNEL32.dll).
set(OMBRA_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${OMBRA_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${OMBRA_STATIC_RUNTIME}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${OMBRA_STATIC_RUNTIME}")
