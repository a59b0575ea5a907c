# tools/setup pointed at a folder of its own unpacks freedoom2.wad there, even where the
# freedoom package is installed: the one file, whole, and a WAD that klaxmoor-demo-wad
# takes; a second run keeps the file and names it again.
function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

set(dir ${WORK_DIR}/setup-iwad)
file(REMOVE_RECURSE ${dir})

function(run_setup out)
  execute_process(COMMAND ${SOURCE_DIR}/tools/setup --iwad-dir ${dir} --print-iwad
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    fail("tools/setup ended with ${status}:\n${said}")
  endif()
  set(${out} "${printed}" PARENT_SCOPE)
endfunction()

run_setup(printed)
if(NOT printed STREQUAL "${dir}/freedoom2.wad\n")
  fail("tools/setup printed \"${printed}\", not the unpacked file's path alone")
endif()
file(GLOB left RELATIVE ${dir} LIST_DIRECTORIES true ${dir}/* ${dir}/.*)
if(NOT left STREQUAL "freedoom2.wad")
  fail("the folder holds ${left}, not freedoom2.wad alone")
endif()
file(READ ${dir}/freedoom2.wad magic LIMIT 4 HEX)
if(NOT magic STREQUAL "49574144") # IWAD
  fail("freedoom2.wad begins with the bytes ${magic}, not IWAD")
endif()

execute_process(COMMAND ${DEMO_WAD} --force --iwad ${dir}/freedoom2.wad ${dir}/DOOM2.WAD
  RESULT_VARIABLE status ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  fail("klaxmoor-demo-wad refused the unpacked file (${status}): ${said}")
endif()

execute_process(COMMAND stat -c %d:%i:%Y ${dir}/freedoom2.wad OUTPUT_VARIABLE first)
run_setup(again)
execute_process(COMMAND stat -c %d:%i:%Y ${dir}/freedoom2.wad OUTPUT_VARIABLE second)
if(NOT again STREQUAL printed OR NOT second STREQUAL first)
  fail("a second run did not keep the file: \"${again}\", ${first} then ${second}")
endif()
file(REMOVE_RECURSE ${dir})
