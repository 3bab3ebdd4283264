# Runs the include check on the fixture tree and compares what it reports, line for line, with
# expected_faults.txt; the check must fail (exit status 1).
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${FIXTURE}" "${FIXTURE}/module_map.txt"
                OUTPUT_VARIABLE reported RESULT_VARIABLE status)
file(READ "${EXPECTED}" expected)
if(NOT status EQUAL 1 OR NOT reported STREQUAL expected)
  message(FATAL_ERROR "exit status ${status} (1 expected); reported:\n${reported}\nexpected:\n${expected}")
endif()
