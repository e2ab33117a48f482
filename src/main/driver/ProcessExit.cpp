#include "ProcessExit.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> processExiting{false};

}  // namespace

bool orlix::driver::threadsEndedByProcessExit() { return processExiting; }

// Called by the C runtime's entry point before it runs the library's static
// destructors. A non-null reserved pointer at detach means the process is
// exiting, rather than the library being freed.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) processExiting = true;
  return TRUE;
}
