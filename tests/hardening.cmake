# hardening-check passes the programs of this build: stack protector, fortified functions,
# read-only relocations, immediate binding, position independence, and control-flow
# protection where the C library's start files carry its marks (a program shows it only
# when every object linked into it has them, and Debian 12's start files have none).
function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

execute_process(COMMAND ${CXX_COMPILER} -print-file-name=Scrt1.o
  OUTPUT_VARIABLE start_files OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND readelf -n ${start_files} OUTPUT_VARIABLE notes RESULT_VARIABLE status)
set(skip "")
if(NOT status EQUAL 0 OR NOT notes MATCHES "x86 feature: IBT, SHSTK")
  set(skip --nocfprotection)
endif()

foreach(program ${PROGRAMS})
  execute_process(COMMAND hardening-check ${skip} ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    fail("hardening-check fails ${program}:\n${said}")
  endif()
endforeach()
