// orlix-flash: updates the firmware of devices on the CAN bus through the
// HTTP interface of a running OrlixCore library (a robot's, or orlix-sim's),
// and follows each update to its end.
#include <CLI/CLI.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "DeviceId.h"
#include "FirmwareImage.h"
#include "LibraryClient.h"
#include "ProgressDisplay.h"
#include "ExitStatus.h"
#include "StopSignals.h"
#include "UsageError.h"

namespace {

using namespace orlix::flash;
using orlix::tools::exitForSignal;
using orlix::tools::kExitFailure;
using orlix::tools::kExitSuccess;
using orlix::tools::kExitUsage;
using orlix::tools::StopSignals;
using orlix::tools::UsageError;
using Clock = std::chrono::steady_clock;

constexpr char kProgram[] = "orlix-flash";

// Besides the statuses every tool shares (ExitStatus.h): nothing answers at
// the address, or what answers is not an OrlixCore bridge.
constexpr int kUnreachable = 3;

constexpr auto kPollInterval = std::chrono::milliseconds(100);

struct Job {
  uint32_t canId;
  std::string imagePath;
  std::string image;
};

// DEVICE IMAGE, or one or more DEVICE=IMAGE; every device once. Reads every
// image, so that nothing is sent unless all of them can be.
std::vector<Job> jobsOf(const std::vector<std::string>& targets) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const bool single = targets.size() == 2 && targets[0].find('=') == std::string::npos &&
                      targets[1].find('=') == std::string::npos;
  if (single) {
    pairs.emplace_back(targets[0], targets[1]);
  } else {
    for (const auto& target : targets) {
      const size_t equals = target.find('=');
      if (equals == std::string::npos) {
        throw UsageError(fmt::format("'{}' is not DEVICE=IMAGE (give DEVICE IMAGE for one device, "
                                     "or DEVICE=IMAGE for each of several)",
                                     target));
      }
      pairs.emplace_back(target.substr(0, equals), target.substr(equals + 1));
    }
  }
  if (pairs.empty()) throw UsageError("nothing to do: give DEVICE IMAGE, --status or --abort");
  std::vector<Job> jobs;
  std::set<uint32_t> devices;
  for (const auto& [device, path] : pairs) {
    const uint32_t canId = parseDevice(device);
    if (!devices.insert(canId).second) {
      throw UsageError(fmt::format("device {} is given twice", deviceName(canId)));
    }
    jobs.push_back(Job{canId, path, {}});
  }
  for (auto& job : jobs) job.image = readImage(job.imagePath);
  return jobs;
}

// Sleeps for one poll interval, or less when a stop signal arrives.
void pause(StopSignals& signals) { signals.waitUntil(Clock::now() + kPollInterval); }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Aborts every update that had not ended and reads where it stopped.
void abortRunning(LibraryClient& client, std::vector<UpdateView>& views,
                  const std::vector<Clock::time_point>& started) {
  for (size_t i = 0; i < started.size(); ++i) {
    UpdateView& view = views[i];
    if (view.ended()) continue;
    client.abort(view.canId);
    view.status = client.status(view.canId);
    view.elapsedSeconds = secondsSince(started[i]);
  }
}

std::string summary(const std::vector<UpdateView>& views) {
  std::string text = fmt::format("{} updates:", views.size());
  const char* separator = " ";
  for (const auto state : {UpdateState::Succeeded, UpdateState::Failed, UpdateState::Aborted,
                           UpdateState::Idle}) {
    size_t count = 0;
    for (const auto& view : views) count += view.status.state == state ? 1 : 0;
    if (count == 0) continue;
    text += fmt::format("{}{} {}", separator, count, state == UpdateState::Idle ? "lost" : stateName(state));
    separator = ", ";
  }
  return text;
}

int update(LibraryClient& client, const std::vector<Job>& jobs) {
  // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT while updates run: the updates
  // started are aborted before the tool exits, so no device is left in the
  // middle of an update nobody follows.
  StopSignals signals;
  std::vector<UpdateView> views;
  std::vector<Clock::time_point> started;
  for (const auto& job : jobs) {
    UpdateView view;
    view.canId = job.canId;
    view.imageSize = job.image.size();
    view.status.state = UpdateState::Running;
    views.push_back(view);
  }
  const auto display = makeDisplay(stdout);
  try {
    for (const auto& job : jobs) {
      if (signals.received() != 0) break;
      started.push_back(Clock::now());
      client.start(job.canId, job.image);
    }
  } catch (const UnexpectedReply&) {
    // No update goes on unfollowed: those started before are aborted.
    started.pop_back();
    abortRunning(client, views, started);
    throw;
  }
  for (bool running = true; running && signals.received() == 0;) {
    running = false;
    for (size_t i = 0; i < started.size(); ++i) {
      UpdateView& view = views[i];
      if (view.ended()) continue;
      view.status = client.status(view.canId);
      view.elapsedSeconds = secondsSince(started[i]);
      running = running || !view.ended();
    }
    display->show(views);
    if (running) pause(signals);
  }
  if (const int signal = signals.received(); signal != 0) {
    abortRunning(client, views, started);
    // Updates never started (the signal came first) leave the display.
    views.resize(started.size());
    display->show(views);
    fmt::print(stderr, "{}: stopped by signal {}; the updates it started are aborted\n", kProgram,
               signal);
    return exitForSignal(signal);
  }
  if (views.size() > 1) fmt::print("{}\n", summary(views));
  for (const auto& view : views) {
    if (!view.succeeded()) return kExitFailure;
  }
  return kExitSuccess;
}

int abortUpdate(LibraryClient& client, uint32_t canId) {
  if (client.abort(canId)) {
    fmt::print("{}: aborted\n", deviceName(canId));
  } else {
    fmt::print("{}: no update was started since the library started; nothing to abort\n",
               deviceName(canId));
  }
  return kExitSuccess;
}

struct CommandLine {
  std::string host = "localhost";
  uint16_t port = orlix::wire::kPort;
  std::string statusDevice;
  std::string abortDevice;
  std::vector<std::string> targets;
};

const char kHelp[] = R"(orlix-flash - update the firmware of devices on the CAN bus

Usage: orlix-flash [OPTION]... DEVICE IMAGE
       orlix-flash [OPTION]... DEVICE=IMAGE...
       orlix-flash [OPTION]... --status DEVICE | --abort DEVICE

Updates devices through the HTTP interface of a running OrlixCore library (a
robot's, or orlix-sim's) and shows each update until it ends: a bar per
device on a terminal, a line a second otherwise, and a last line with the
outcome, the size, the time and the mean rate.

DEVICE is a device number 0-63 (device type 2), TYPE:NUMBER, or the device's
CAN id of manufacturer 14, decimal or 0x hexadecimal: 1, 2:1, 34471937 and
0x020E0001 are the same device. IMAGE is a file of at most 1 MiB.

Options:
      --host=HOST      host of the library (default: localhost)
      --port=PORT      its HTTP port, 1 to 65535 (default: 7244)
      --status=DEVICE  print the status of DEVICE's update: state, bytes sent
                       and, while it runs, its rate
      --abort=DEVICE   abort DEVICE's update
  -h, --help           print this help and exit

Exit status: 0 every update succeeded; 1 an update failed or was aborted, or
the library lost it (restarted); 2 usage error; 3 the library cannot be
reached (nothing answers, or what answers is not an OrlixCore bridge);
128+N stopped by signal N (Ctrl-C: 130) after aborting the updates it started.

Examples:
  orlix-flash 1 firmware.bin              update device 0x020E0001 on this machine
  orlix-flash --host 10.0.0.2 0x020E0002 firmware.bin
  orlix-flash 1=a.bin 2=b.bin             update two devices at once
  orlix-flash --status 1                  how device 0x020E0001's update went
)";

// The options; the help text above is the one description of them.
void describe(CLI::App& app, CommandLine& line, bool& help) {
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  // Type names appear in the parser's messages ("--status: 1 required DEVICE missing").
  app.add_option("--host", line.host)->type_name("HOST");
  app.add_option("--port", line.port)->check(CLI::Range(1, 65535).description(""))->type_name("PORT");
  app.add_option("--status", line.statusDevice)->type_name("DEVICE");
  app.add_option("--abort", line.abortDevice)->type_name("DEVICE");
  app.add_option("updates", line.targets);
}

int run(const CommandLine& line) {
  // Everything the user gave is checked before the first request.
  const int actions = !line.statusDevice.empty() + !line.abortDevice.empty() + !line.targets.empty();
  if (actions > 1) throw UsageError("give updates, --status or --abort, only one of them");
  std::vector<Job> jobs;
  uint32_t device = 0;
  if (!line.statusDevice.empty()) {
    device = parseDevice(line.statusDevice);
  } else if (!line.abortDevice.empty()) {
    device = parseDevice(line.abortDevice);
  } else {
    jobs = jobsOf(line.targets);
  }
  LibraryClient client(line.host, line.port);
  if (!line.statusDevice.empty()) {
    fmt::print("{}", statusReport(device, client.status(device)));
    return kExitSuccess;
  }
  if (!line.abortDevice.empty()) return abortUpdate(client, device);
  return update(client, jobs);
}

}  // namespace

int main(int argc, char* argv[]) {
  CLI::App app;
  app.name(kProgram);
  CommandLine line;
  bool help = false;
  describe(app, line, help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "{}: {}\nTry '{} --help' for more information.\n", kProgram, e.what(), kProgram);
    return kExitUsage;
  }
  if (help) {
    fmt::print("{}", kHelp);
    return kExitSuccess;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = kExitFailure;
  try {
    status = run(line);
  } catch (const UsageError& e) {
    fmt::print(stderr, "{}: {}\nTry '{} --help' for more information.\n", kProgram, e.what(), kProgram);
    status = kExitUsage;
  } catch (const Unreachable& e) {
    fmt::print(stderr, "{}: {}\n", kProgram, e.what());
    status = kUnreachable;
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", kProgram, e.what());
    status = kExitFailure;
  }
  curl_global_cleanup();
  return status;
}
