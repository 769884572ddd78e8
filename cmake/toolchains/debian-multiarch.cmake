# SPDX-License-Identifier: MIT
# Included by the toolchain files, which set QVCGI_CROSS_TRIPLET (the GNU
# triplet), QVCGI_CROSS_PROCESSOR and QVCGI_CROSS_QEMU first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QVCGI_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${QVCGI_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QVCGI_CROSS_TRIPLET}-g++)
# The target's libraries and CMake packages sit in /usr/lib/<triplet>, beside
# the host's: no sysroot.
set(CMAKE_LIBRARY_ARCHITECTURE ${QVCGI_CROSS_TRIPLET})
# Reads only the target's .pc files (pkgconf:<architecture>).
set(PKG_CONFIG_EXECUTABLE /usr/bin/${QVCGI_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the target")
# ctest, and the test discovery, run the target's programs under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${QVCGI_CROSS_QEMU})
# Tools (sh, readelf, nm) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
