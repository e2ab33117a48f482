#pragma once
// Test helper: captures what is printed on standard output and standard error
// from construction until take() (or destruction, which discards it).
#include <gtest/gtest.h>

#include <string>

namespace orlix::test {

struct Printed {
  std::string out;
  std::string err;
};

class CapturedOutput {
 public:
  CapturedOutput() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~CapturedOutput() {
    if (capturing_) take();
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  Printed take() {
    capturing_ = false;
    Printed printed;
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
  }

 private:
  bool capturing_ = true;
};

}  // namespace orlix::test
