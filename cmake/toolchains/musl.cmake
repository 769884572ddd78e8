# SPDX-License-Identifier: MIT
# Included by the musl toolchain files, which set QVCGI_MUSL_ARCH (x86_64 or
# aarch64) and QVCGI_MUSL_GNU (the GNU triplet of the binutils) first.
#
# Jansson and GLib for musl come from QVCGI_MUSL_PREFIX, which
# tools/build-musl-deps builds; by default BUILD/musl-deps/prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QVCGI_MUSL_ARCH})
if(NOT QVCGI_MUSL_PREFIX)
  if(DEFINED ENV{QVCGI_MUSL_PREFIX})
    set(QVCGI_MUSL_PREFIX $ENV{QVCGI_MUSL_PREFIX})
  else()
    set(QVCGI_MUSL_PREFIX ${CMAKE_BINARY_DIR}/musl-deps/prefix)
  endif()
endif()
# try_compile projects read this file again, in a directory of their own.
set(ENV{QVCGI_MUSL_PREFIX} ${QVCGI_MUSL_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QVCGI_MUSL_PREFIX)

# Debian's wrapper (the GNU compiler with musl's specs) for both languages:
# the C driver compiles C++ with cc1plus and links no libstdc++, which the
# library does not use (no exceptions, no type information, only <utility>).
# The specs drop the standard include directories, so libstdc++'s headers are
# named again; they are configured for glibc, and _GLIBCXX_OS_DEFINES skips
# the one file that needs glibc's macros. Enough for header-only <utility>,
# not for <string> or anything with a locale: no GoogleTest here.
set(CMAKE_C_COMPILER /usr/bin/${QVCGI_MUSL_ARCH}-linux-musl-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/${QVCGI_MUSL_ARCH}-linux-musl-gcc)
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_OS_DEFINES")
foreach(dir IN LISTS QVCGI_MUSL_CXX_INCLUDES)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${dir}")
endforeach()
foreach(tool ar ranlib objcopy strip nm readelf)
  string(TOUPPER ${tool} TOOL)
  set(CMAKE_${TOOL} /usr/bin/${QVCGI_MUSL_GNU}-${tool})
endforeach()
set(CMAKE_LINKER /usr/bin/${QVCGI_MUSL_GNU}-ld)

# Only the musl prefix, and the prefixes named in CMAKE_PREFIX_PATH (an
# install of musl builds): nothing of the host's glibc libraries, packages or
# .pc files.
set(CMAKE_FIND_ROOT_PATH ${QVCGI_MUSL_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${QVCGI_MUSL_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
