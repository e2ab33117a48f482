#pragma once
// Test helper: captures what is printed on standard output and standard error,
// at the descriptor level, from construction until take() or destruction.
#include <gtest/gtest.h>

#include <string>

namespace orlix::test {

struct Printed {
  std::string out;
  std::string err;
};

// A failed assertion is printed on standard output too: assert on what was
// printed only after take(), or the failure's message is captured with it.
class CapturedOutput {
 public:
  CapturedOutput() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~CapturedOutput() { take(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Ends the capture; later calls return the same text.
  const Printed& take() {
    if (capturing_) {
      capturing_ = false;
      printed_.err = testing::internal::GetCapturedStderr();
      printed_.out = testing::internal::GetCapturedStdout();
    }
    return printed_;
  }

 private:
  bool capturing_ = true;
  Printed printed_;
};

// Whether printed text ends with tail: the last lines a step printed.
inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace orlix::test
