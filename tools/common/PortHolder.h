#pragma once
// Who holds a TCP port, for a message that tells the user what to stop.
#include <cstdint>
#include <string>

namespace orlix::tools {

// "orlix-sim (pid 1234)" for the process listening on the port, as far as this
// user may see it; "another program" when it cannot be told.
std::string portHolder(uint16_t port);

// The line a tool that cannot have its port exits with: "PROGRAM: port P is
// in use by HOLDER; stop it, or OTHERWISE".
std::string portInUse(const std::string& program, uint16_t port, const std::string& otherwise);

}  // namespace orlix::tools
