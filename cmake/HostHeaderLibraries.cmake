# A cross compiler does not search the build machine's /usr/include, where
# Debian puts the header-only libraries the library is built with. Only those
# are linked into a folder of the build tree and given to the compiler, so no
# header of the build machine's own C library leaks into a target build.
# fmt is used header-only, as there is no fmt library built for the target.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(entry asio asio.hpp websocketpp fmt)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
endforeach()

add_library(OrlixHostHeaders INTERFACE)
target_include_directories(OrlixHostHeaders SYSTEM INTERFACE ${host_headers})
target_compile_definitions(OrlixHostHeaders INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS OrlixHostHeaders)
