# The libraries klaxmoor needs at start, from its dynamic section: the C library and its
# loader, and the C++ runtime where it is linked as a shared library. Every other library
# (the sound servers', the resampler, the maths library, terminfo) is loaded with dlopen by
# the run that needs it; one more at start costs every run, the usage screen's most.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
set(allowed libc.so.6 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1)
if(NOT STATIC_CXX_RUNTIME)
  list(APPEND allowed libstdc++.so.6 libgcc_s.so.1 libm.so.6)
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(needed STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} names no shared library: not the dynamic section expected")
endif()
foreach(entry ${needed})
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" library "${entry}")
  if(NOT library IN_LIST allowed)
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start")
  endif()
endforeach()
