# Passes when the library LIBRARY exports exactly the names its sources
# declare for export, each by its plain C name: for a DLL the export table as
# OBJDUMP -p shows it, for an ELF shared object every defined global symbol of
# its dynamic symbol table as READELF --dyn-syms shows it, for one
# architecture ARCH of a Mach-O library every defined external symbol as
# llvm-nm (NM) shows it, less the underscore C names begin with there.
#   cmake -DOBJDUMP=... -DLIBRARY=library.dll -P ExpectExports.cmake
#   cmake -DREADELF=... -DLIBRARY=library.so -P ExpectExports.cmake
#   cmake -DNM=llvm-nm -DARCH=arm64 -DLIBRARY=library.dylib -P ExpectExports.cmake
#
# The expected names come from the sources a user reads, not from the list
# the link step uses (src/main/driver/ExportedNames.cmake): a function
# declared in OrlixCore.h, a native method of OrlixJNI.java or a JNI hook of
# OrlixJNI.cpp that the list misses would be missing from both.
set(driver ${CMAKE_CURRENT_LIST_DIR}/../../src/main/driver)
set(expected)
# The C interface: every function OrlixCore.h declares with ORLIXCORE_API at
# the start of a line.
file(READ ${driver}/include/OrlixCore.h header)
string(REGEX MATCHALL "\nORLIXCORE_API [^;(#]*[ *]([A-Za-z_][A-Za-z0-9_]*) *\\(" declarations "${header}")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*) *\\($" name "${declaration}")
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()
# The Java binding: Java_<package>_<class>_<method> for every native method
# OrlixJNI.java declares at the start of a line, "_" in a name written "_1"
# as JNI mangles it.
set(java_source ${driver}/../java/com/zezedoridozav/zelkin/OrlixJNI.java)
file(READ ${java_source} java)
string(REGEX MATCH "package ([A-Za-z0-9_.]+);" package_line "${java}")
string(REPLACE "_" "_1" package "${CMAKE_MATCH_1}")
string(REPLACE "." "_" package "${package}")
get_filename_component(class ${java_source} NAME_WE)
string(REGEX MATCHALL "\n[ \t]*((public|protected|private|static|final|synchronized) +)*native +[A-Za-z0-9_.<>]+(\\[\\])* +([A-Za-z_][A-Za-z0-9_]*) *\\(" natives "${java}")
foreach(native IN LISTS natives)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*) *\\($" name "${native}")
  string(REPLACE "_" "_1" method "${CMAKE_MATCH_1}")
  list(APPEND expected Java_${package}_${class}_${method})
endforeach()
# The JNI life-cycle hooks OrlixJNI.cpp defines.
file(READ ${driver}/OrlixJNI.cpp jni)
string(REGEX MATCHALL "JNIEXPORT [^(]* (JNI_On[A-Za-z]+)\\(" hooks "${jni}")
foreach(hook IN LISTS hooks)
  string(REGEX MATCH "(JNI_On[A-Za-z]+)\\($" name "${hook}")
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()
list(LENGTH expected count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} names to export in the sources: ${expected}")
endif()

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
list(SORT expected)
message(STATUS "${LIBRARY} exports:\n  ${exported}")
if(NOT exported STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  set(unexpected ${exported})
  list(REMOVE_ITEM unexpected ${expected})
  message(FATAL_ERROR "${LIBRARY} does not export: ${missing}\n"
                      "and exports what its sources do not declare: ${unexpected}\n"
                      "(a name missing from both: is it in src/main/driver/ExportedNames.cmake?)")
endif()
