# SPDX-License-Identifier: MIT
# Build for musl libc on arm64 with Debian's musl-dev:arm64 and the arm64
# cross compiler: tools/deps.sh musl installs them, tools/build-musl-deps
# builds Jansson and GLib for it, docs/devices.md shows the commands.
set(QVCGI_MUSL_ARCH aarch64)
set(QVCGI_MUSL_GNU aarch64-linux-gnu)
set(QVCGI_MUSL_CXX_INCLUDES /usr/aarch64-linux-gnu/include/c++/12
  /usr/aarch64-linux-gnu/include/c++/12/aarch64-linux-gnu)
# ctest runs the target's programs under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
