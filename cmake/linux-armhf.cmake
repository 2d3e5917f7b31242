# Cross build for 32-bit ARM Linux (Debian's armhf) with Debian's GCC.
#   cmake -S . -B build/linux-armhf --toolchain cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(OMBRA_LINUX_TRIPLET arm-linux-gnueabihf)
set(OMBRA_QEMU qemu-arm)
set(OMBRA_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# Debian's armhf baseline: ARMv7 with VFPv3-D16 and the hard-float calling
# convention; NEON is not assumed.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
