# Runs a program that is meant to fail, as a test: it passes only when the program ends with the
# exit status EXPECT_STATUS (not a signal, not another status) and its output holds EXPECT_TEXT.
#   cmake -DPROGRAM=<path> "-DARGS=<arguments>" -DEXPECT_STATUS=<n> "-DEXPECT_TEXT=<text>" -P expect_failure.cmake
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${PROGRAM}" ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status STREQUAL "${EXPECT_STATUS}")
  message(FATAL_ERROR "${PROGRAM} ended with \"${status}\" where exit status ${EXPECT_STATUS} was expected")
endif()
string(FIND "${out}${err}" "${EXPECT_TEXT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} did not say \"${EXPECT_TEXT}\"")
endif()
