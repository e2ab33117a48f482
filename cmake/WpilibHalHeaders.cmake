# Checks that a folder holds WPILib's own HAL headers of a release line, the
# ones a build for the robot compiles against: each header the library
# includes is there, carries WPILib's notice and is not one of this project's
# (whose headers share the names and define ORLIX_OWN_HAL_HEADERS). Stops with
# an error naming the folder otherwise. Used by the build with include(), and
# on its own by scripts:
#   cmake -DORLIX_HAL_INCLUDE_DIR=DIR [-DORLIX_WPILIB_YEAR=2027] -P cmake/WpilibHalHeaders.cmake

# The HAL headers the library and the link stub include, as each line names them.
set(ORLIX_WPILIB_HAL_HEADERS_2024 hal/CAN.h hal/Errors.h hal/HALBase.h hal/Threads.h hal/Types.h)
set(ORLIX_WPILIB_HAL_HEADERS_2027 wpi/hal/CAN.h wpi/hal/Errors.h wpi/hal/HAL.h wpi/hal/Threads.h wpi/hal/Types.h)

# orlix_check_wpilib_hal_headers(DIR [YEAR]): YEAR is 2024 (the default) or 2027.
function(orlix_check_wpilib_hal_headers dir)
  set(year 2024)
  if(ARGC GREATER 1 AND NOT "${ARGV1}" STREQUAL "")
    set(year ${ARGV1})
  endif()
  if(NOT DEFINED ORLIX_WPILIB_HAL_HEADERS_${year})
    message(FATAL_ERROR "no WPILib line ${year}: the lines are 2024 and 2027")
  endif()
  set(headers ${ORLIX_WPILIB_HAL_HEADERS_${year}})
  list(GET headers 0 first)
  get_filename_component(base "${first}" DIRECTORY)
  set(hint "give the include folder of WPILib ${year}'s HAL: the one that holds ${base}/CAN.h, as in WPILib's hal-cpp headers zip of that line")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "WPILib's HAL headers: no folder ${dir}; ${hint}")
  endif()
  foreach(header IN LISTS headers)
    set(file "${dir}/${header}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${dir} does not hold WPILib ${year}'s HAL headers: ${header} is missing; ${hint}")
    endif()
    file(READ "${file}" text)
    if(text MATCHES "ORLIX_OWN_HAL_HEADERS")
      message(FATAL_ERROR "${dir} holds this project's own HAL headers (${header}), not WPILib's; ${hint}")
    endif()
    if(NOT text MATCHES "WPILib")
      message(FATAL_ERROR "${dir}/${header} is not WPILib's: it lacks WPILib's notice; ${hint}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orlix_check_wpilib_hal_headers("${ORLIX_HAL_INCLUDE_DIR}" "${ORLIX_WPILIB_YEAR}")
endif()
