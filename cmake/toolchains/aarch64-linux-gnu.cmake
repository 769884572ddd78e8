# SPDX-License-Identifier: MIT
# Cross build for arm64 (aarch64-linux-gnu) with Debian's cross toolchain and multiarch
# packages: tools/deps.sh cross-arm64 installs them, docs/devices.md shows the
# commands.
set(QVCGI_CROSS_TRIPLET aarch64-linux-gnu)
set(QVCGI_CROSS_PROCESSOR aarch64)
set(QVCGI_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
