# SPDX-License-Identifier: MIT
# What `cmake --install` puts next to the libraries and the header: the CMake
# package (find_package(qvcgijson CONFIG)), the pkg-config files, the manual
# pages and the protocol document.
include(CMakePackageConfigHelpers)


set(QVCGI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvcgijson)
install(EXPORT qvcgijsonTargets NAMESPACE qvcgijson:: DESTINATION ${QVCGI_CMAKE_DIR})
# The archives in a file of their own: they also need GLib, which the shared
# library's users do not.
install(EXPORT qvcgijsonStaticTargets NAMESPACE qvcgijson:: DESTINATION ${QVCGI_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qvcgijsonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/qvcgijsonConfig.cmake
  INSTALL_DESTINATION ${QVCGI_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/qvcgijsonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/qvcgijsonConfig.cmake
  ${PROJECT_BINARY_DIR}/package/qvcgijsonConfigVersion.cmake DESTINATION ${QVCGI_CMAKE_DIR})

# A .pc file names absolute paths, and the prefix is only known when
# installing (cmake --install --prefix), so the files are written then.
get_target_property(QVCGI_PC_QVLOG_VERSION qvlog VERSION)
install(CODE "
  set(QVCGI_PC_TEMPLATES \"${CMAKE_CURRENT_LIST_DIR}/qvcgijson.pc.in;${CMAKE_CURRENT_LIST_DIR}/qvlog.pc.in\")
  set(QVCGI_PC_WORK_DIR \"${PROJECT_BINARY_DIR}/package/pkgconfig\")
  set(QVCGI_PC_LIBDIR_SETTING \"${CMAKE_INSTALL_LIBDIR}\")
  set(QVCGI_PC_INCLUDEDIR_SETTING \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QVCGI_PC_VERSION \"${PROJECT_VERSION}\")
  set(QVCGI_PC_QVLOG_VERSION \"${QVCGI_PC_QVLOG_VERSION}\")
  set(QVCGI_JANSSON_MIN \"${QVCGI_JANSSON_MIN}\")
  set(QVCGI_GLIB_MIN \"${QVCGI_GLIB_MIN}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_pc.cmake\")")

install(FILES ${PROJECT_SOURCE_DIR}/man/qvcgi_handle_request.3
  ${PROJECT_SOURCE_DIR}/man/qvcgi_create_error.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES ${PROJECT_SOURCE_DIR}/man/qvcgi-call.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/qvcgi-runas.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/docs/protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
