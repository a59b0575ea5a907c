# A configure that lacks a header of the sound libraries or of the resampler, or the
# resampler's library, stops before anything is built and names the Debian package to
# install and tools/setup. Each case points one of the variables where the file is not: a
# folder that does not exist, or one that holds the first of PulseAudio's two headers only.
function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

set(work ${WORK_DIR}/configure-checks)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/half-pulse/pulse/simple.h "")

# variable|value|the file named|package
set(cases
  "KLAXMOOR_PULSE_INCLUDE_DIR|/nonexistent|pulse/simple.h|libpulse-dev"
  "KLAXMOOR_PULSE_INCLUDE_DIR|${work}/half-pulse|pulse/error.h|libpulse-dev"
  "KLAXMOOR_ALSA_INCLUDE_DIR|/nonexistent|alsa/asoundlib.h|libasound2-dev"
  "KLAXMOOR_SOXR_INCLUDE_DIR|/nonexistent|soxr.h|libsoxr-dev"
  "KLAXMOOR_SOXR_LIBRARY|/nonexistent/libsoxr.so|libsoxr|libsoxr-dev")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 variable)
  list(GET fields 1 value)
  list(GET fields 2 file)
  list(GET fields 3 package)
  math(EXPR index "${index} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build-${index}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DBUILD_TESTING=OFF
                          -D${variable}=${value}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE said)
  # CMake wraps the message's lines; the words are what counts.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(status EQUAL 0)
    fail("the configure went through with ${variable}=${value}")
  endif()
  if(NOT said MATCHES "klaxmoor: ${file} not found \\(${variable} is ${value}\\): install ${package}, or run tools/setup")
    fail("with ${variable}=${value} the configure did not name ${file}, ${package} and tools/setup:\n${said}")
  endif()
  if(EXISTS ${work}/build-${index}/Makefile OR EXISTS ${work}/build-${index}/build.ninja)
    fail("with ${variable}=${value} the configure wrote a build system")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
