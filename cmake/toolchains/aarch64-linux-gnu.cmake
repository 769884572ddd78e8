# Cross build for arm64 (aarch64-linux-gnu) with Debian's cross toolchain and multiarch
# packages: tools/deps.sh cross-arm64 installs them, README.md "Building for a
# device" shows the commands.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The target's libraries and CMake packages sit in /usr/lib/aarch64-linux-gnu,
# beside the host's: no sysroot.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Reads only the target's .pc files (pkgconf:arm64).
set(PKG_CONFIG_EXECUTABLE /usr/bin/aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")
# ctest, and the test discovery, run the target's programs under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
# Tools (sh, readelf, nm) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
