#pragma once
// Shows the updates orlix-flash follows as they go: bars redrawn in place on a
// terminal, or plain lines that read well in a pipe or a log file.
#include <cstdio>
#include <memory>
#include <vector>

#include "Progress.h"

namespace orlix::flash {

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // Called after each round of status reads with every update, in the order
  // they were given; an update that has ended shows its outcome line.
  virtual void show(const std::vector<UpdateView>& views) = 0;
};

// Bars when out is a terminal, plain lines otherwise.
std::unique_ptr<ProgressDisplay> makeDisplay(FILE* out);

}  // namespace orlix::flash
