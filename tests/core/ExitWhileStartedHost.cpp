// A host program that leaves while the library is still started. The library
// must stop itself on the way out, and the host's exit status must survive.
//   ExitWhileStartedHost return   returns 0 from main
//   ExitWhileStartedHost waiter   returns 0 from main while a thread waits for frames
//   ExitWhileStartedHost exit3    calls exit(3)
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "OrlixCore.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "return" && mode != "waiter" && mode != "exit3") return 64;
  if (OrlixCore_InitServer() != 0) return 65;

  if (mode == "waiter") {
    // A typical host reader: takes frames until the library stops.
    std::thread([] {
      OrlixCore_CANMessage record{};
      while (OrlixCore_WaitForCANMessage(&record) == 0) {
      }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (mode == "exit3") std::exit(3);
  return 0;
}
