# Passes when the device-reply fuzzer, given one input, tells the story that
# input was committed for: the story lines it prints (ORLIX_FUZZ_STORY) match
# STORY, a regular expression over the lines of one run joined by newlines,
# and, with CLEAN set, none of them is a fault.
#   cmake -DFUZZER=... -DINPUT=... -DSTORY=... [-DCLEAN=ON] -P ExpectStory.cmake
set(ENV{ORLIX_FUZZ_STORY} 1)
execute_process(COMMAND "${FUZZER}" -runs=1 -close_fd_mask=1 "${INPUT}"
                RESULT_VARIABLE status ERROR_VARIABLE output TIMEOUT 300)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ${INPUT}: exit status ${status}\n${output}")
endif()
string(REGEX MATCHALL "story: [^\n]*" lines "${output}")
# libFuzzer may run an input more than once; the first run tells it.
set(story "")
set(started FALSE)
foreach(line IN LISTS lines)
  if(started AND line MATCHES "^story: version [12]$")
    break()
  endif()
  set(started TRUE)
  string(REGEX REPLACE "^story: " "" line "${line}")
  string(APPEND story "${line}\n")
endforeach()
if(NOT story MATCHES "${STORY}")
  message(FATAL_ERROR "${INPUT} no longer means what it was committed for.\n"
                      "expected a story matching: ${STORY}\ntold:\n${story}")
endif()
if(CLEAN AND story MATCHES "fault: ")
  message(FATAL_ERROR "${INPUT} was committed as an input with no fault, and now has one:\n${story}")
endif()
message(STATUS "${INPUT}:\n${story}")
