# Fails unless every file and function HACKING.md names is there: each backticked path below
# one of the tree's folders must exist, and in `path: name` the function must occur in that
# file as name( . A guide that points at a file since renamed sends a newcomer nowhere.
#
#   cmake -DSOURCE_DIR=<tree> [-DGUIDE=<file>] -P tests/hacking_names.cmake
if(NOT DEFINED GUIDE)
  set(GUIDE ${SOURCE_DIR}/HACKING.md)
endif()
file(READ ${GUIDE} guide)

# Fenced blocks hold commands, whose backticks pair differently.
string(REGEX REPLACE "```[^`]*```" "" guide "${guide}")
# A list separator inside a span would split it in two.
string(REPLACE ";" "," guide "${guide}")

set(folders "src/|tests/|demo/|tools/|fuzz/|bench/|debian/|doc/|\\.ci/")
string(REGEX MATCHALL "`[^`\n]+`" spans "${guide}")

set(problems "")
set(paths 0)
set(functions 0)
foreach(span IN LISTS spans)
  string(REGEX REPLACE "^`(.*)`$" "\\1" text "${span}")
  if(NOT text MATCHES "^(${folders})")
    continue()
  endif()
  if(text MATCHES "^([^ :]+): ([A-Za-z_][A-Za-z0-9_:~]*)$")
    set(path ${CMAKE_MATCH_1})
    set(function ${CMAKE_MATCH_2})
  else()
    # A command such as `tools/setup --bench` names its script first.
    string(REGEX REPLACE " .*" "" path "${text}")
    set(function "")
  endif()
  math(EXPR paths "${paths} + 1")
  if(NOT EXISTS ${SOURCE_DIR}/${path})
    list(APPEND problems "${path}: no such file or folder")
    continue()
  endif()
  if(function STREQUAL "")
    continue()
  endif()
  math(EXPR functions "${functions} + 1")
  if(IS_DIRECTORY ${SOURCE_DIR}/${path})
    list(APPEND problems "${path}: a folder, not a file that could hold ${function}")
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${path} source)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" pattern "${function}")
  # Not as the tail of a longer name: readBytes must not pass for a missing Bytes.
  if(NOT source MATCHES "(^|[^A-Za-z0-9_:~])${pattern}[ \t]*\\(")
    list(APPEND problems "${path}: ${function} does not occur in it as ${function}(")
  endif()
endforeach()

# A guide whose names this reading no longer finds would pass with nothing checked.
if(paths EQUAL 0 OR functions EQUAL 0)
  list(APPEND problems "found ${paths} paths and ${functions} functions: is a function still named as path, colon, name?")
endif()
if(problems)
  list(JOIN problems "\n  " listed)
  message(FATAL_ERROR "HACKING.md names what is not there:\n  ${listed}")
endif()
message(STATUS "HACKING.md: ${paths} paths, ${functions} of them with a function, all found")
