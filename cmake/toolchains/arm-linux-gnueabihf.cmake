# SPDX-License-Identifier: MIT
# Cross build for armhf (arm-linux-gnueabihf) with Debian's cross toolchain and multiarch
# packages: tools/deps.sh cross-armhf installs them, docs/devices.md shows the
# commands.
set(QVCGI_CROSS_TRIPLET arm-linux-gnueabihf)
set(QVCGI_CROSS_PROCESSOR arm)
set(QVCGI_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
