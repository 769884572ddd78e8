# SPDX-License-Identifier: MIT
# Runs at install time (see packaging.cmake), when CMAKE_INSTALL_PREFIX is the
# prefix being installed to.
foreach(dir LIBDIR INCLUDEDIR)
  set(setting "${QVCGI_PC_${dir}_SETTING}")
  if(IS_ABSOLUTE "${setting}")
    set(QVCGI_PC_${dir} "${setting}")
  else()
    set(QVCGI_PC_${dir} "\${prefix}/${setting}")
  endif()
endforeach()
set(QVCGI_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")

if(IS_ABSOLUTE "${QVCGI_PC_LIBDIR_SETTING}")
  set(pc_destination "${QVCGI_PC_LIBDIR_SETTING}/pkgconfig")
else()
  set(pc_destination "${CMAKE_INSTALL_PREFIX}/${QVCGI_PC_LIBDIR_SETTING}/pkgconfig")
endif()
foreach(template IN LISTS QVCGI_PC_TEMPLATES)
  get_filename_component(name "${template}" NAME_WLE)
  configure_file("${template}" "${QVCGI_PC_WORK_DIR}/${name}" @ONLY)
  file(INSTALL DESTINATION "${pc_destination}" TYPE FILE FILES "${QVCGI_PC_WORK_DIR}/${name}")
endforeach()
