// Update protocol version 2: frames, exchanges and the chunked upload.
#include "ServerSideOTA.h"

namespace orlix::driver::ota {

int32_t OTAFlasher::otaV2Upload() {
  // Written by the version-2 work.
  return -1;
}

}  // namespace orlix::driver::ota
