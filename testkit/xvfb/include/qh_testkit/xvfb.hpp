// A private X server for tests and benchmarks that open real windows: Xvfb
// on a display number it picks itself, with GLX so Mesa's llvmpipe can draw.
//
//   auto x = qh_testkit::Xvfb::start("1024x768x24");
//   if (!x) GTEST_SKIP() << x.error();
//   x->use_for_this_process();   // DISPLAY, software GL, SDL on X11
//   ...                          // the server ends with `x`
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace qh_testkit {

class Xvfb {
 public:
  static constexpr const char* kProgram = "/usr/bin/Xvfb";

  // Starts a server with one screen ("WxHxDepth"). Its output is discarded.
  // The error says why, "Xvfb is not installed ..." when the program is absent.
  [[nodiscard]] static std::expected<Xvfb, std::string> start(std::string_view screen = "1024x768x24");

  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&&) = delete;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Ends the server: SIGTERM, then SIGKILL after 5 s.
  ~Xvfb();

  // ":N".
  [[nodiscard]] const std::string& display() const noexcept { return m_display; }
  [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
  // The variables a program needs to draw on this server, as NAME=value.
  [[nodiscard]] std::string display_variable() const { return "DISPLAY=" + m_display; }
  // Sets DISPLAY, LIBGL_ALWAYS_SOFTWARE=1 and SDL_VIDEODRIVER=x11 here.
  void use_for_this_process() const;

 private:
  Xvfb(pid_t pid, std::string display) : m_pid(pid), m_display(std::move(display)) {}

  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace qh_testkit
