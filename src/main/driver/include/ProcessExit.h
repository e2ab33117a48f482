#pragma once
// Whether the library is being unloaded because its process is exiting and the
// system has already ended every other thread, the library's own included.
// Windows does that before it unloads a library at exit; elsewhere the threads
// still run while the library stops itself.

namespace orlix::driver {

#ifdef _WIN32
bool threadsEndedByProcessExit();
#else
inline bool threadsEndedByProcessExit() { return false; }
#endif

}  // namespace orlix::driver
