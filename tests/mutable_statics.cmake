# Fails when the built klaxmoor holds a mutable static that tests/mutable_statics.allowed does
# not list, or holds one more often than the list does: state kept outside the objects that
# own it is to shrink, never to grow unnoticed. A name the list keeps but the binary has lost
# is only reported, so that taking a static away needs no second change.
#
#   cmake -DSOURCE_DIR=<tree> -DBINARY=<klaxmoor> [-DALLOWED=<file>] -P tests/mutable_statics.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ALLOWED)
  set(ALLOWED ${SOURCE_DIR}/tests/mutable_statics.allowed)
endif()

execute_process(COMMAND ${SOURCE_DIR}/tools/mutable-statics ${BINARY}
                OUTPUT_VARIABLE found ERROR_VARIABLE failure RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tools/mutable-statics failed (${result}): ${failure}")
endif()
file(READ ${ALLOWED} allowed)

# Names hold semicolons nowhere, but brackets and parentheses abound: read them as lines.
string(REPLACE "\n" ";" found "${found}")
string(REPLACE "\n" ";" allowed "${allowed}")
list(FILTER found EXCLUDE REGEX "^$")
list(FILTER allowed EXCLUDE REGEX "^$")
list(LENGTH found found_count)
if(found_count EQUAL 0)
  message(FATAL_ERROR "tools/mutable-statics found no static at all in ${BINARY}: the census no longer reads it")
endif()

# Each line of the list allows one object of that name.
set(unlisted "")
foreach(name IN LISTS found)
  list(FIND allowed "${name}" at)
  if(at EQUAL -1)
    list(APPEND unlisted "${name}")
  else()
    list(REMOVE_AT allowed ${at})
  endif()
endforeach()

foreach(name IN LISTS allowed)
  message(STATUS "gone, and can leave ${ALLOWED}: ${name}")
endforeach()
if(unlisted)
  list(JOIN unlisted "\n  " listed)
  message(FATAL_ERROR "mutable statics that ${ALLOWED} does not list:\n  ${listed}")
endif()
message(STATUS "${found_count} mutable statics, each one listed")
