# SPDX-License-Identifier: MIT
# Build for musl libc on x86-64 with Debian's musl-tools: tools/deps.sh musl
# installs them, tools/build-musl-deps builds Jansson and GLib for it,
# docs/devices.md shows the commands.
set(QVCGI_MUSL_ARCH x86_64)
set(QVCGI_MUSL_GNU x86_64-linux-gnu)
set(QVCGI_MUSL_CXX_INCLUDES /usr/include/c++/12 /usr/include/x86_64-linux-gnu/c++/12)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
