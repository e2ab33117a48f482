#include "ProgressDisplay.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace orlix::flash {

namespace {

constexpr int kDefaultColumns = 80;

// One line per update, rewritten each time: the cursor goes back up over the
// lines drawn before.
class TerminalDisplay : public ProgressDisplay {
 public:
  explicit TerminalDisplay(FILE* out) : out_(out) {}

  void show(const std::vector<UpdateView>& views) override {
    std::string text = drawn_ > 0 ? fmt::format("\x1b[{}A", drawn_) : std::string();
    const int columns = this->columns();
    for (const auto& view : views) {
      text += "\r" + (view.ended() ? outcomeLine(view) : barLine(view, columns)) + "\x1b[K\n";
    }
    fmt::print(out_, "{}", text);
    std::fflush(out_);
    drawn_ = views.size();
  }

 private:
  int columns() const {
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
  }

  FILE* out_;
  size_t drawn_ = 0;
};

// A line for an update each time it passes a tenth of its image or changes
// phase, and its outcome line once it has ended.
class PlainDisplay : public ProgressDisplay {
 public:
  explicit PlainDisplay(FILE* out) : out_(out) {}

  void show(const std::vector<UpdateView>& views) override {
    shown_.resize(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
      const UpdateView& view = views[i];
      Shown& shown = shown_[i];
      if (shown.ended) continue;
      if (view.ended()) {
        fmt::print(out_, "{}\n", outcomeLine(view));
        shown.ended = true;
        continue;
      }
      const uint64_t tenth = view.imageSize == 0 ? 0 : uint64_t{view.status.written} * 10 / view.imageSize;
      const std::string phase = phaseOf(view);
      if (tenth != shown.tenth || phase != shown.phase) {
        fmt::print(out_, "{}\n", progressLine(view));
        shown.tenth = tenth;
        shown.phase = phase;
      }
    }
    std::fflush(out_);
  }

 private:
  struct Shown {
    uint64_t tenth = 0;
    std::string phase;
    bool ended = false;
  };

  FILE* out_;
  std::vector<Shown> shown_;
};

}  // namespace

std::unique_ptr<ProgressDisplay> makeDisplay(FILE* out) {
  if (isatty(fileno(out))) return std::make_unique<TerminalDisplay>(out);
  return std::make_unique<PlainDisplay>(out);
}

}  // namespace orlix::flash
