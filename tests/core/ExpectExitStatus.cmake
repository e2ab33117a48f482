# Runs the command given after "--" and passes when it ends with exit status
# EXPECTED (not by a signal) after printing what MATCHES, a regular expression
# over its standard output and error together (by default the library's stop
# message). A cross build names its emulator in EMULATOR rather than after
# "--", since cmake takes some options (qemu's -L) for itself even after the
# script.
#   cmake -DEXPECTED=... [-DMATCHES=...] [-DEMULATOR=...] -P ExpectExitStatus.cmake -- program [argument...]
set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "no command after --")
endif()

separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
list(PREPEND command ${emulator})
list(JOIN command " " shown)
if(NOT DEFINED MATCHES)
  set(MATCHES "Orlix Kestrix has stopped successfully")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output TIMEOUT 60)
if(NOT status STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${shown}: exit status '${status}', expected ${EXPECTED}\n${output}")
endif()
if(NOT output MATCHES "${MATCHES}")
  message(FATAL_ERROR "${shown}: nothing it printed matches '${MATCHES}'\n${output}")
endif()
