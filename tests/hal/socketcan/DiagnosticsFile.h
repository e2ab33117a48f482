#pragma once
// A file for a SocketCanBus to print its diagnostics to, read back as text.
#include <cstdio>
#include <string>

namespace orlix::socketcan::test {

class DiagnosticsFile {
 public:
  DiagnosticsFile() : file_(std::tmpfile()) {}
  ~DiagnosticsFile() { std::fclose(file_); }
  DiagnosticsFile(const DiagnosticsFile&) = delete;
  DiagnosticsFile& operator=(const DiagnosticsFile&) = delete;

  std::FILE* file() const { return file_; }

  // Everything printed so far.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace orlix::socketcan::test
