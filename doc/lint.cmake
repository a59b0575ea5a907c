# Fails when mandoc has anything to say about a man page, or is not installed.
find_program(MANDOC mandoc)
if(NOT MANDOC)
  message(FATAL_ERROR "mandoc is not installed (tools/setup --tests installs it)")
endif()
file(GLOB pages ${SOURCE_DIR}/doc/*.1)
execute_process(COMMAND ${MANDOC} -T lint -W all ${pages}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint:\n${out}${err}")
endif()
