# vexa_kernel_sources(target file.cu ...) adds kernel translation units to a target. With the cuda
# back end nvcc compiles them (they then launch on either back end); without it they are plain C++
# and launch on the host back end only.
#
# Their host code is built for VEXA_HOST_ISA: the item functions are written as independent lanes
# that the compiler turns into AVX2 vector code, and the fused multiply-adds the formulas name are
# single instructions there instead of library calls. The host back end refuses CPUs without it.
set(VEXA_HOST_ISA "x86-64-v3" CACHE STRING "-march level of the kernels' host code (empty: none)")

function(vexa_kernel_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  set(host_options "")
  if(VEXA_HOST_ISA)
    set(host_options "-march=${VEXA_HOST_ISA}")
  endif()
  if(VEXA_ENABLE_CUDA)
    if(host_options)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                  PROPERTIES COMPILE_OPTIONS "-Xcompiler=${host_options}")
    endif()
  else()
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++;${host_options}")
  endif()
endfunction()
