# Kernel translation units are .cu files. With the cuda back end nvcc compiles them (they then
# launch on either back end); without it they are plain C++ and launch on the host back end only.
function(vexa_kernel_sources)
  if(NOT VEXA_ENABLE_CUDA)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                                PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
  endif()
endfunction()
