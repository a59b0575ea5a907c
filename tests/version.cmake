# Fails unless every place that names the version names the one project() sets: the
# package's changelog (its latest entry, without the Debian revision), both man pages'
# title lines and the usage screen's golden file.
function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

file(READ ${SOURCE_DIR}/CMakeLists.txt lists)
if(NOT lists MATCHES "project\\(klaxmoor VERSION ([0-9.]+)")
  fail("CMakeLists.txt: no project(klaxmoor VERSION ...)")
endif()
set(version ${CMAKE_MATCH_1})

# The first line: klaxmoor (VERSION-REVISION) DISTRIBUTION; urgency=...
file(STRINGS ${SOURCE_DIR}/debian/changelog entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^klaxmoor \\(([^)-]+)(-[^)]+)?\\) ")
  fail("debian/changelog: the first line names no version: ${entry}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  fail("debian/changelog names ${CMAKE_MATCH_1}, CMakeLists.txt ${version}")
endif()

foreach(page klaxmoor.1 klaxmoor-demo-wad.1)
  file(STRINGS ${SOURCE_DIR}/doc/${page} title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"Klaxmoor ([^\"]+)\"")
    fail("doc/${page}: the .TH line names no version: ${title}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL version)
    fail("doc/${page} names ${CMAKE_MATCH_1}, CMakeLists.txt ${version}")
  endif()
endforeach()

file(READ ${SOURCE_DIR}/tests/golden/usage.txt usage)
string(FIND "${usage}" "Klaxmoor ${version}," at)
if(at EQUAL -1)
  fail("tests/golden/usage.txt: no credit line names Klaxmoor ${version}")
endif()
