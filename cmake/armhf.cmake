# Cross build for the product's target: 32-bit ARMv7-A, hard float, with
# Debian's arm-linux-gnueabihf toolchain. Binaries run on this machine
# through qemu-arm, which CTest and test discovery use as the emulator.
#
# The library as a whole is built for VFPv3-D16 without NEON, so it runs on
# every ARMv7-A core; a source file that holds NEON code adds
# EGLSUB_NEON_FLAGS for itself and is chosen at run time by CPU feature.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(EGLSUB_ARMHF_TRIPLE arm-linux-gnueabihf)
set(EGLSUB_ARMHF_SYSROOT /usr/${EGLSUB_ARMHF_TRIPLE})

set(CMAKE_C_COMPILER ${EGLSUB_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EGLSUB_ARMHF_TRIPLE}-g++)

set(EGLSUB_ARMHF_FLAGS "-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16")
set(CMAKE_C_FLAGS_INIT "${EGLSUB_ARMHF_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${EGLSUB_ARMHF_FLAGS}")
set(EGLSUB_NEON_FLAGS "-mfpu=neon" CACHE STRING "Extra flags for the sources that hold NEON code")

set(CMAKE_FIND_ROOT_PATH ${EGLSUB_ARMHF_SYSROOT})

# The demo's PNG and text libraries for the target: Debian's armhf packages
# unpacked by scripts/setup.sh into a tree of their own, static libraries
# only (cmake/demo_libraries.cmake takes them from there and nowhere else).
get_filename_component(EGLSUB_ARMHF_DEMO_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.cache/armhf/sysroot ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L makes qemu resolve the dynamic loader and libraries in the target's
# tree; the build tree's own shared objects are found through their rpath.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;${EGLSUB_ARMHF_SYSROOT})
