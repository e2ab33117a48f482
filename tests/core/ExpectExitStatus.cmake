# Runs HOST with ARG and passes when it ends with exit status EXPECTED (not by a
# signal) after printing the library's stop message.
# EMULATOR, when given, is the command line that runs a host built for another
# architecture.
#   cmake -DHOST=... -DARG=... -DEXPECTED=... [-DEMULATOR=...] -P ExpectExitStatus.cmake
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} "${HOST}" "${ARG}" RESULT_VARIABLE status ERROR_VARIABLE errors
                TIMEOUT 60)
if(NOT status STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${HOST} ${ARG}: exit status '${status}', expected ${EXPECTED}\n${errors}")
endif()
if(NOT errors MATCHES "Orlix Kestrix has stopped successfully")
  message(FATAL_ERROR "${HOST} ${ARG}: the library did not stop on the way out\n${errors}")
endif()
