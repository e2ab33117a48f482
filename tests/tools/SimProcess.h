#pragma once
// Test helper: runs orlix-sim, or another program, as a child process and
// watches what it prints.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orlix::test {

class SimProcess {
 public:
#ifdef ORLIX_SIM_PATH
  explicit SimProcess(const std::vector<std::string>& args) : SimProcess(ORLIX_SIM_PATH, args) {}
#endif

  SimProcess(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    // Close-on-exec: the child gets only its own ends, as its standard streams.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> argv = emulatorCommand();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& arg : argv) cargv.push_back(arg.data());
    cargv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { collect(fd, stdout_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, stderr_); });
  }

  // A child still running at the end of a test is killed, so none outlives it.
  ~SimProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    joinReaders();
  }

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The words of the command that runs a program built for another
  // architecture (ORLIX_TEST_EMULATOR); none for a native build.
  static std::vector<std::string> emulatorCommand() {
    std::vector<std::string> words;
#ifdef ORLIX_TEST_EMULATOR
    std::istringstream line(ORLIX_TEST_EMULATOR);
    for (std::string word; line >> word;) words.push_back(word);
#endif
    return words;
  }

  // Waits until the standard output contains text; false when the time ran out.
  bool waitForOutput(const std::string& text, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return printed_.wait_for(lock, timeout,
                             [&] { return stdout_.find(text) != std::string::npos; });
  }

  void signal(int number) { kill(pid_, number); }

  // Waits for the process to end and returns its wait status; nothing when the time ran out.
  std::optional<int> waitForExit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        // The child held the only write ends, so its pipes are at their end:
        // once the readers have taken the rest, out() and err() are complete.
        joinReaders();
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }

  // What the process printed on each stream so far (all of it once it has exited).
  std::string out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
  }

 private:
  void joinReaders() {
    for (auto& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
  }

  void collect(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        into.append(buffer, static_cast<size_t>(n));
      }
      printed_.notify_all();
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable printed_;
  std::string stdout_;
  std::string stderr_;
  std::vector<std::thread> readers_;
};

// "exited with 0", "killed by signal 9", ...: readable in a failed assertion.
inline std::string describeExit(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

}  // namespace orlix::test
