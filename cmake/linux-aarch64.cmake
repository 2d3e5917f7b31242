# Cross build for 64-bit ARM Linux (Debian's arm64) with Debian's GCC.
#   cmake -S . -B build/linux-aarch64 --toolchain cmake/linux-aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(OMBRA_LINUX_TRIPLET aarch64-linux-gnu)
set(OMBRA_QEMU qemu-aarch64)
# The Pd that the real-Pd tests run in: Debian's, for this architecture.
set(OMBRA_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
