# Passes when the library LIBRARY exports exactly the library's exported names
# (src/main/driver/ExportedNames.cmake), each by its plain C name: for a DLL the
# export table as OBJDUMP -p shows it, for an ELF shared object every defined
# global symbol of its dynamic symbol table as READELF --dyn-syms shows it, for
# one architecture ARCH of a Mach-O library every defined external symbol as
# llvm-nm (NM) shows it, less the underscore C names begin with there.
#   cmake -DOBJDUMP=... -DLIBRARY=library.dll -P ExpectExports.cmake
#   cmake -DREADELF=... -DLIBRARY=library.so -P ExpectExports.cmake
#   cmake -DNM=llvm-nm -DARCH=arm64 -DLIBRARY=library.dylib -P ExpectExports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../src/main/driver/ExportedNames.cmake)

set(exported)
if(OBJDUMP)
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed: ${status}")
  endif()
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} has no export table")
  endif()
  string(SUBSTRING "${dump}" ${start} -1 table)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exported "${name}")
  endforeach()
elseif(READELF)
  execute_process(COMMAND "${READELF}" --dyn-syms -W "${LIBRARY}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} --dyn-syms ${LIBRARY} failed: ${status}")
  endif()
  # Num: Value Size Type Bind Vis Ndx Name[@version]; undefined ones are what the library uses.
  string(REGEX MATCHALL "\n *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK|UNIQUE) +[A-Z]+ +[0-9A-Z]+ [^\n]+"
         entries "${dump}")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "(GLOBAL|WEAK|UNIQUE) +[A-Z]+ +([0-9A-Z]+) ([^ @\n]+)" fields "${entry}")
    if(NOT CMAKE_MATCH_2 STREQUAL "UND")
      list(APPEND exported "${CMAKE_MATCH_3}")
    endif()
  endforeach()
elseif(NM)
  execute_process(COMMAND "${NM}" --extern-only --defined-only --just-symbol-name --arch=${ARCH} "${LIBRARY}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${LIBRARY} (${ARCH}) failed: ${status}")
  endif()
  string(REGEX MATCHALL "(^|\n)_[^\n]+" entries "${dump}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n?_" "" name "${entry}")
    list(APPEND exported "${name}")
  endforeach()
else()
  message(FATAL_ERROR "give OBJDUMP for a DLL, READELF for an ELF shared object or NM and ARCH for a Mach-O library")
endif()
list(SORT exported)
set(expected ${ORLIX_EXPORTED_NAMES})
list(SORT expected)
message(STATUS "${LIBRARY} exports:\n  ${exported}")
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
