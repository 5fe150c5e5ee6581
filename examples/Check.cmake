# Runs the example at ${program} and compares what it prints with ${transcript}.
execute_process(COMMAND ${program} RESULT_VARIABLE code OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
file(READ ${transcript} expected)
if(NOT code STREQUAL "0" OR NOT errors STREQUAL "" OR NOT printed STREQUAL expected)
  message(FATAL_ERROR "${program} ended with '${code}' and printed:\n${printed}\n"
                      "on its error output:\n${errors}\ninstead of:\n${expected}")
endif()
