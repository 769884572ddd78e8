# Cross build for armhf (arm-linux-gnueabihf) with Debian's cross toolchain and multiarch
# packages: tools/deps.sh cross-armhf installs them, README.md "Building for a
# device" shows the commands.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The target's libraries and CMake packages sit in /usr/lib/arm-linux-gnueabihf,
# beside the host's: no sysroot.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Reads only the target's .pc files (pkgconf:armhf).
set(PKG_CONFIG_EXECUTABLE /usr/bin/arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for the target")
# ctest, and the test discovery, run the target's programs under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
# Tools (sh, readelf, nm) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
