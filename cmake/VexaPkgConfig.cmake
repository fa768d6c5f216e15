# vexa_write_pkg_config(template output) writes vexa.pc at install time, when the prefix is known:
# `cmake --install --prefix` may install elsewhere than CMAKE_INSTALL_PREFIX said at configure time.
# The caller sets VEXA_PC_VERSION, VEXA_PC_LINK_OPTIONS, VEXA_PC_LIBDIR and VEXA_PC_INCLUDEDIR (the
# install directories, relative to the prefix or absolute).
function(vexa_write_pkg_config template output)
  set(VEXA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(kind LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE "${VEXA_PC_${kind}}")
      set(VEXA_PC_${kind} "\${prefix}/${VEXA_PC_${kind}}")
    endif()
  endforeach()
  configure_file("${template}" "${output}" @ONLY)
endfunction()
