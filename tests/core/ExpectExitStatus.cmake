# Runs the command given after "--" and passes when it ends with exit status
# EXPECTED (not by a signal) after printing the library's stop message. A
# cross build names its emulator in EMULATOR rather than after "--", since
# cmake takes some options (qemu's -L) for itself even after the script.
#   cmake -DEXPECTED=... [-DEMULATOR=...] -P ExpectExitStatus.cmake -- program [argument...]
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
execute_process(COMMAND ${command} RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${shown}: exit status '${status}', expected ${EXPECTED}\n${errors}")
endif()
if(NOT errors MATCHES "Orlix Kestrix has stopped successfully")
  message(FATAL_ERROR "${shown}: the library did not stop on the way out\n${errors}")
endif()
