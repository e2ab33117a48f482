# Checks that a folder holds WPILib's own HAL headers, the ones a build for the
# robot compiles against: each header the library includes is there, carries
# WPILib's notice and is not one of this project's (whose headers share the
# names and define ORLIX_OWN_HAL_HEADERS). Stops with an error naming the
# folder otherwise. Used by the build with include(), and on its own by scripts:
#   cmake -DORLIX_HAL_INCLUDE_DIR=DIR -P cmake/WpilibHalHeaders.cmake

# The HAL headers the library and the link stub include, as WPILib 2024 names them.
set(ORLIX_WPILIB_HAL_HEADERS hal/CAN.h hal/Errors.h hal/HALBase.h hal/Threads.h hal/Types.h)

function(orlix_check_wpilib_hal_headers dir)
  set(hint "give the include folder of WPILib's HAL: the one that holds hal/HALBase.h, as in WPILib's hal-cpp headers zip")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "WPILib's HAL headers: no folder ${dir}; ${hint}")
  endif()
  foreach(header IN LISTS ORLIX_WPILIB_HAL_HEADERS)
    set(file "${dir}/${header}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${dir} does not hold WPILib's HAL headers: ${header} is missing; ${hint}")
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
  orlix_check_wpilib_hal_headers("${ORLIX_HAL_INCLUDE_DIR}")
endif()
