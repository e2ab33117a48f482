#include "CandumpLine.h"

#include <fmt/format.h>

#include <cctype>

namespace orlix::tools {

namespace {

// Marks an error frame in the id field, as candump writes it.
constexpr uint32_t kErrorFlag = 0x20000000;
constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
// More seconds than any clock in a log shows, few enough for microseconds in 64 bits.
constexpr size_t kMaxSecondsDigits = 12;
constexpr int kMicrosDigits = 6;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Reads a line from left to right; each step says what it expected when the
// text does not have it.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : text_(line) {
    while (!text_.empty() && (isBlank(text_.back()) || text_.back() == '\r')) text_.remove_suffix(1);
    skipBlanks();
  }

  ParsedLine read() {
    ParsedLine parsed;
    LoggedFrame& frame = parsed.frame;
    parsed.expected = readTimestamp(frame);
    if (parsed.expected.empty()) parsed.expected = readInterface(frame);
    if (parsed.expected.empty()) parsed.expected = readFrame(frame);
    return parsed;
  }

 private:
  std::string readTimestamp(LoggedFrame& frame) {
    if (!take('(')) return "'(' and a timestamp in seconds at the start of the line";
    const std::string_view seconds = takeWhile(isDigit);
    if (seconds.empty() || seconds.size() > kMaxSecondsDigits) {
      return "a timestamp in seconds after '(', like (12.345678)";
    }
    int64_t micros = 0;
    for (const char c : seconds) micros = micros * 10 + (c - '0');
    std::string_view fraction;
    if (take('.')) {
      fraction = takeWhile(isDigit);
      if (fraction.empty()) return "digits after the timestamp's '.'";
    }
    for (int i = 0; i < kMicrosDigits; ++i) {
      micros = micros * 10 + (i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0);
    }
    frame.timestampMicros = micros;
    if (!take(')')) return "')' after the timestamp";
    return {};
  }

  std::string readInterface(LoggedFrame& frame) {
    if (skipBlanks() == 0) return "a space and an interface name after the timestamp";
    const std::string_view name = takeWhile([](char c) { return !isBlank(c); });
    if (name.empty()) return "an interface name after the timestamp";
    frame.interface = std::string(name);
    if (skipBlanks() == 0 || text_.empty()) return "a frame ID#DATA after the interface name";
    return {};
  }

  std::string readFrame(LoggedFrame& frame) {
    const std::string_view id = takeWhile(isHex);
    if (text_.empty() || text_.front() != '#') {
      return id.empty() || id.size() == 3 || id.size() == 8 ? "'#' after the CAN id"
                                                             : "a CAN id of 3 or 8 hex digits";
    }
    if (std::string expected = readId(id, frame); !expected.empty()) return expected;
    take('#');
    if (!text_.empty() && text_.front() == '#') {
      return "a classic CAN frame ID#DATA, not a CAN FD frame ID##FLAGS DATA";
    }
    std::string expected = take('R') || take('r') ? readRemoteLength(frame) : readData(frame);
    if (expected.empty()) expected = readDirection();
    return expected;
  }

  static std::string readId(std::string_view digits, LoggedFrame& frame) {
    if (digits.size() != 3 && digits.size() != 8) return "a CAN id of 3 or 8 hex digits";
    uint32_t value = 0;
    for (const char c : digits) value = value << 4 | static_cast<uint32_t>(hexValue(c));
    frame.extended = digits.size() == 8;
    if (!frame.extended) {
      if (value > kMaxStandardId) return "an 11-bit CAN id (3 hex digits, at most 7FF)";
    } else if (value & kErrorFlag) {
      if (value > (kErrorFlag | kMaxExtendedId)) return "a 29-bit CAN id (at most 1FFFFFFF)";
      frame.kind = LoggedFrame::Kind::Error;
      value &= kMaxExtendedId;
    } else if (value > kMaxExtendedId) {
      return "a 29-bit CAN id (at most 1FFFFFFF)";
    }
    frame.id = value;
    return {};
  }

  std::string readRemoteLength(LoggedFrame& frame) {
    frame.kind = LoggedFrame::Kind::Remote;
    if (!text_.empty() && isDigit(text_.front())) {
      frame.size = static_cast<uint8_t>(text_.front() - '0');
      text_.remove_prefix(1);
      if (frame.size > 8) return "a remote frame's length of 0 to 8 after 'R'";
    }
    return {};
  }

  // Pairs of hex digits, with an optional '.' between bytes as cansend takes them.
  std::string readData(LoggedFrame& frame) {
    for (;;) {
      if (text_.empty() || isBlank(text_.front())) return {};
      if (frame.size > 0 && take('.')) continue;
      if (text_.size() < 2 || !isHex(text_[0]) || !isHex(text_[1])) {
        return "data bytes as pairs of hex digits after '#'";
      }
      if (frame.size == frame.data.size()) return "at most 8 data bytes after '#'";
      frame.data[frame.size++] = static_cast<uint8_t>(hexValue(text_[0]) << 4 | hexValue(text_[1]));
      text_.remove_prefix(2);
    }
  }

  // python-can's logger ends a line with the frame's direction, R received
  // or T sent; the direction is not kept.
  std::string readDirection() {
    if (text_.empty()) return {};
    if (skipBlanks() > 0 && text_.size() == 1 && (text_[0] == 'R' || text_[0] == 'T')) {
      text_.remove_prefix(1);
      return {};
    }
    return "the end of the line, or R or T, after the frame";
  }

  bool take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }

  template <typename Predicate>
  std::string_view takeWhile(Predicate predicate) {
    size_t n = 0;
    while (n < text_.size() && predicate(text_[n])) ++n;
    const std::string_view taken = text_.substr(0, n);
    text_.remove_prefix(n);
    return taken;
  }

  size_t skipBlanks() { return takeWhile(isBlank).size(); }

  std::string_view text_;
};

}  // namespace

ParsedLine parseCandumpLine(std::string_view line) { return LineReader(line).read(); }

bool isBlankLine(std::string_view line) {
  for (const char c : line) {
    if (!isBlank(c) && c != '\r') return false;
  }
  return true;
}

std::string formatCandumpLine(const LoggedFrame& frame) {
  constexpr int64_t kMicrosPerSecond = 1000000;
  std::string line = fmt::format("({}.{:06}) {} ", frame.timestampMicros / kMicrosPerSecond,
                                 frame.timestampMicros % kMicrosPerSecond, frame.interface);
  switch (frame.kind) {
    case LoggedFrame::Kind::Error:
      line += fmt::format("{:08X}#", frame.id | kErrorFlag);
      break;
    case LoggedFrame::Kind::Remote:
    case LoggedFrame::Kind::Data:
      line += frame.extended ? fmt::format("{:08X}#", frame.id) : fmt::format("{:03X}#", frame.id);
      break;
  }
  if (frame.kind == LoggedFrame::Kind::Remote) {
    line += frame.size == 0 ? std::string("R") : fmt::format("R{}", frame.size);
    return line;
  }
  for (uint8_t i = 0; i < frame.size; ++i) line += fmt::format("{:02X}", frame.data[i]);
  return line;
}

}  // namespace orlix::tools
