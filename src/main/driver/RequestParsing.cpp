// Readers of the parts of an HTTP request the update routes look at.
#include "RequestParsing.h"

#include <algorithm>
#include <cctype>

namespace orlix::driver {

namespace {

bool isDecimal(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int32_t try_stoui(const std::string& text, size_t* end) {
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const size_t digits = pos;
  int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos++] - '0');
    if (value > int64_t{INT32_MAX} + 1) return -1;
  }
  if (pos == digits) return -1;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return -1;
  *end = pos;
  return static_cast<int32_t>(value);
}

int32_t tokint(const std::string& text, size_t* end) {
  if (text.size() < 2 || text[0] != '/') return -1;
  const int32_t value = try_stoui(text.substr(1), end);
  *end += 1;
  return value;
}

// The endpoint reads as many body bytes as strtoul finds at the start of the
// Content-Length value, after joining repeated headers with ", "; so only a
// value of plain digits, repeated (if at all) with the same number, says how
// long the body the client sent is. No Content-Length is an empty body.
bool declaresPlainLength(const websocketpp::http::parser::request& request) {
  const auto& headers = request.get_headers();
  const auto header = headers.find("Content-Length");
  if (header == headers.end()) return true;
  std::string first;
  size_t begin = 0;
  for (;;) {
    const size_t comma = header->second.find(',', begin);
    std::string value = header->second.substr(begin, comma - begin);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (!isDecimal(value)) return false;
    value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
    if (first.empty()) first = value;
    if (value != first) return false;
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

}  // namespace orlix::driver
