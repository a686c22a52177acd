# cmake -DTOOL=<make_sample_bank> -DFOLDER=<folder> -P SampleBank.cmake
# Makes FOLDER/qbnk.nx1 with the tool when the file is missing.
if(EXISTS "${FOLDER}/qbnk.nx1")
  return()
endif()
execute_process(COMMAND "${TOOL}" "${FOLDER}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_sample_bank failed (${result})")
endif()
