#pragma once
// One line of a candump log, the text form of a recorded CAN frame that
// can-utils' `candump -l`, python-can's logger (.log) and the web console's
// Export write:
//   (1700000000.123456) can0 020E0141#0011223344556677
// a timestamp in seconds, the interface name, and the frame: an 11-bit id as
// 3 hex digits or a 29-bit id as 8, `#`, and 0 to 8 data bytes in hex. `#R`
// (optionally with a length digit) marks a remote frame, and an 8-digit id
// with bit 29 set (0x20000000) an error frame, as candump writes them.
// python-can's logger adds the direction, " R" received or " T" sent, which
// is read and not kept. What one tool prints here, every other reads.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orlix::tools {

struct LoggedFrame {
  enum class Kind { Data, Remote, Error };

  int64_t timestampMicros = 0;  // seconds of the log's clock, in microseconds
  std::string interface = "can0";
  Kind kind = Kind::Data;
  uint32_t id = 0;        // without flags: 11 or 29 bits; an error frame's error class bits
  bool extended = true;   // a 29-bit id, written with 8 digits
  uint8_t size = 0;       // data bytes; a remote frame's requested length
  std::array<uint8_t, 8> data{};
};

// A line read: the frame, or what the line lacks, as a phrase that follows
// "expected" ("expected ')' after the timestamp").
struct ParsedLine {
  LoggedFrame frame;
  std::string expected;  // empty when the line holds a frame

  bool ok() const { return expected.empty(); }
};

// Reads one line (without its line end; a trailing '\r' is allowed). Digits
// after the timestamp's point beyond six are cut off.
ParsedLine parseCandumpLine(std::string_view line);

// True for a line with nothing but blanks, which logs may end with.
bool isBlankLine(std::string_view line);

// The line for a frame, without a line end, with six digits after the
// timestamp's point as candump writes them.
std::string formatCandumpLine(const LoggedFrame& frame);

}  // namespace orlix::tools
