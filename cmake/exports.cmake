# SPDX-License-Identifier: MIT
# The names each library exports, written here alone: the version scripts,
# the archives' global names and the checks of the built objects and of the
# Debian symbols files all come from these lists.
set(QVCGI_EXPORTS qvcgi_handle_request qvcgi_create_error QVCGI_PREDEF_ERR_MSG)
set(QVLOG_EXPORTS qv_log_syslog)

# qvcgi_export_only(TARGET NAME...): links the shared library TARGET with a
# version script, written into the build tree, that leaves only the NAMEs
# global, and nothing else in its dynamic symbol table.
function(qvcgi_export_only target)
  list(JOIN ARGN ";\n    " QVCGI_MAP_GLOBALS)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_script.map.in ${script} @ONLY)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
  # musl's crt objects would add _init and _fini (musl-crt-hidden.ld says why).
  if(NOT QVCGI_GLIBC)
    target_link_options(${target} PRIVATE "-Wl,${PROJECT_SOURCE_DIR}/cmake/musl-crt-hidden.ld")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
