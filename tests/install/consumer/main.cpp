// A host built against the installed library: starts it, reads its version,
// stops it. Prints the version as MAJOR.MINOR.PATCH.
#include <OrlixCore.h>

#include <cstdio>

int main() {
  if (OrlixCore_InitServer() != 0) {
    std::fprintf(stderr, "OrlixCore_InitServer failed\n");
    return 1;
  }
  const int32_t version = OrlixCore_GetVersion();
  if (OrlixCore_StopServer() != 0) {
    std::fprintf(stderr, "OrlixCore_StopServer failed\n");
    return 1;
  }
  std::printf("%d.%d.%d\n", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
  return 0;
}
