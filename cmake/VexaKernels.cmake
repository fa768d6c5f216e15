# vexa_kernel_sources(target file.cu ...) adds kernel translation units to a target. With the cuda
# back end nvcc compiles them (they then launch on either back end); without it they are plain C++
# and launch on the host back end only. Their host code is built for the baseline instruction set:
# the host back end spends its time in its own fused form of the stages, which it runs in their
# place (they run there only where a back end declines it, in the tests that hold the two to the
# same bytes).
#
# vexa_host_isa_sources(target file.cpp ...) adds the host back end's own translation units, which
# are compiled once for the baseline instruction set and, when VEXA_HOST_ISA names x86-64-v3, once
# more for it: there their lanes become AVX2 vector code and the fused multiply-adds the formulas
# name single instructions. Each copy defines its code in the namespace VEXA_HOST_ISA_COPY names
# (baseline or x86_64_v3); core/gpu/host_isa.h chooses the copy that runs, once per process.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(vexa_default_host_isa "x86-64-v3")
else()
  set(vexa_default_host_isa "")
endif()
set(VEXA_HOST_ISA "${vexa_default_host_isa}" CACHE STRING
    "Instruction set of the host code's copy chosen at run time: x86-64-v3, or empty for none")
if(VEXA_HOST_ISA AND NOT VEXA_HOST_ISA STREQUAL "x86-64-v3")
  message(FATAL_ERROR "VEXA_HOST_ISA is x86-64-v3 or empty, not '${VEXA_HOST_ISA}'")
endif()

function(vexa_kernel_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  if(NOT VEXA_ENABLE_CUDA)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES LANGUAGE CXX COMPILE_OPTIONS -xc++)
  endif()
endfunction()

function(vexa_host_isa_sources target)
  set(copies baseline)
  if(VEXA_HOST_ISA)
    list(APPEND copies x86_64_v3)
    target_compile_definitions(${target} PRIVATE VEXA_HOST_ISA_X86_64_V3)
  endif()
  # Each copy is a static library, linked after the target's own objects, the baseline copy
  # first: of an inline function that several objects emit the linker keeps the first, so code
  # built for the baseline never calls one built for x86-64-v3.
  foreach(copy IN LISTS copies)
    set(library ${target}_host_${copy})
    add_library(${library} STATIC ${ARGN})
    target_include_directories(${library} PRIVATE
                               $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${library} PRIVATE
                               $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>
                               VEXA_HOST_ISA_COPY=${copy})
    if(copy STREQUAL "x86_64_v3")
      target_compile_options(${library} PRIVATE -march=${VEXA_HOST_ISA})
    endif()
    target_link_libraries(${target} PRIVATE ${library})
  endforeach()
endfunction()
