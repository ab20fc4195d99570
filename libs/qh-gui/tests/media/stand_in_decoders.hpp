// The decoding helper's stand-ins (stand_in_decoder.cpp) for the picture
// tests, and the processes they leave. A test that includes this is given the
// stand-in program's path as QH_GUI_STAND_IN_DECODER.
//
//   const qh_testkit::ScratchDir dir("qh-gui-picture");
//   const auto hold = stand_ins::stand_in(dir.path(), "hold");   // a link named "hold"
//   const stand_ins::Leftovers leftovers(hold);                  // killed when the test ends
//   ... decode_picture_bounded(bytes, job, {.decoder = hold, ...}) ...
//   EXPECT_TRUE(stand_ins::eventually([&] { return stand_ins::started_as(hold).empty(); }, 10s));
//   stand_ins::Watchdog watchdog(hold, 30s);                     // kills it then, if it still runs
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <qh_testkit/file_text.hpp>

namespace qh_gui::stand_ins {

// A link named `how` in `dir` to the stand-in program: started through it,
// the stand-in behaves so, and its processes are told apart by its path.
inline std::filesystem::path stand_in(const std::filesystem::path& dir, const std::string& how) {
  const auto link = dir / how;
  std::filesystem::create_symlink(QH_GUI_STAND_IN_DECODER, link);
  return link;
}

// The processes running that were started as `program` (their first
// argument); a process that has ended and waits to be reaped is not one.
inline std::vector<pid_t> started_as(const std::filesystem::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = qh_testkit::file_text(it->path() / "cmdline");
    if (command.substr(0, command.find('\0')) == program.string()) found.push_back(std::stoi(name));
  }
  return found;
}

// True when process `pid` runs under a system call filter.
inline bool confined(pid_t pid) {
  return qh_testkit::file_text("/proc/" + std::to_string(pid) + "/status").find("Seccomp:\t2") != std::string::npos;
}

// Asks `done` every 10 ms until it says true or `bound` has passed; its last answer.
template <class F>
bool eventually(F done, std::chrono::steady_clock::duration bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Kills what is left of a stand-in's processes when it goes, so that a test
// that fails leaves nothing running.
class Leftovers {
 public:
  explicit Leftovers(std::filesystem::path program) : m_program(std::move(program)) {}
  ~Leftovers() { kill(); }
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  void kill() const {
    for (pid_t pid : started_as(m_program)) ::kill(pid, SIGKILL);
  }

 private:
  std::filesystem::path m_program;
};

// Kills `program`'s processes once `bound` has passed, and any started later,
// until it goes: decodes that held stand-ins would keep for ever return, and
// the test fails at once instead of at its time-out.
class Watchdog {
 public:
  Watchdog(std::filesystem::path program, std::chrono::steady_clock::duration bound)
      : m_thread([this, program = std::move(program), until = std::chrono::steady_clock::now() + bound] {
          std::unique_lock lock(m_mutex);
          if (m_done.wait_until(lock, until, [this] { return m_gone; })) return;
          m_fired = true;
          do {
            Leftovers(program).kill();
          } while (!m_done.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_gone; }));
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_gone = true;
    }
    m_done.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // True when the bound passed and the processes were killed.
  [[nodiscard]] bool fired() {
    std::lock_guard lock(m_mutex);
    return m_fired;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_gone = false;
  bool m_fired = false;
  std::thread m_thread;
};

}  // namespace qh_gui::stand_ins
