// Texts of the device's error codes and the printing of update failures.
#include "ServerSideOTA.h"
