# SPDX-License-Identifier: MIT
# qvcgi_static_archive(TARGET OBJECTS OUTPUT_NAME PUBLIC_NAME...)
#
# A static library TARGET (libOUTPUT_NAME.a) holding one object: the objects
# of the OBJECT library OBJECTS linked together with `ld -r`, and then every
# name but the PUBLIC_NAMEs made local. A shared library hides its internal
# names with visibility and a version script; an archive has neither, and
# without this a program linked with it would see (and could clash with)
# every internal function. The objects are the shared library's own, built
# with the same hardening flags.
function(qvcgi_static_archive target objects output_name)
  set(combined ${CMAKE_CURRENT_BINARY_DIR}/${output_name}-static.o)
  set(keep)
  foreach(name IN LISTS ARGN)
    list(APPEND keep --keep-global-symbol=${name})
  endforeach()
  add_custom_command(OUTPUT ${combined}
    COMMAND ${CMAKE_LINKER} -r -o ${combined}.all $<TARGET_OBJECTS:${objects}>
    COMMAND ${CMAKE_OBJCOPY} ${keep} ${combined}.all ${combined}
    COMMAND ${CMAKE_COMMAND} -E remove ${combined}.all
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}>
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Linking ${output_name}-static.o (global: ${ARGN})")
  set_source_files_properties(${combined} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
  add_library(${target} STATIC ${combined})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name} LINKER_LANGUAGE C)
endfunction()
