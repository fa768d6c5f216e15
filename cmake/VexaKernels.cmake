# vexa_kernel_sources(target file.cu ...) adds kernel translation units to a target. With the cuda
# back end nvcc compiles them (they then launch on either back end); without it they are plain C++
# and launch on the host back end only.
function(vexa_kernel_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  if(NOT VEXA_ENABLE_CUDA)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
  endif()
endfunction()
