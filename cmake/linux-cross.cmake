# Shared part of the Linux cross toolchains for ARM; OMBRA_LINUX_TRIPLET names
# the target (aarch64-linux-gnu or arm-linux-gnueabihf) and OMBRA_QEMU its
# qemu-user emulator before this file is included.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${OMBRA_LINUX_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OMBRA_LINUX_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${OMBRA_LINUX_TRIPLET}-objdump REQUIRED)
find_program(CMAKE_NM NAMES ${OMBRA_LINUX_TRIPLET}-nm REQUIRED)
find_program(CMAKE_READELF NAMES ${OMBRA_LINUX_TRIPLET}-readelf REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${OMBRA_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Pd's headers are the build machine's: they serve every target.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# The tree's test programs run under qemu-user, which takes the C and C++
# runtimes from the cross toolchain's own folder.
find_program(OMBRA_QEMU_PROGRAM NAMES ${OMBRA_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBRA_QEMU_PROGRAM};-L;/usr/${OMBRA_LINUX_TRIPLET}")
