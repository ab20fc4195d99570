#include "entry.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <qh_core/config.hpp>
#include <qh_core/core.hpp>
#if defined(QH_DEMO_CONFIG_ALLOWED)
#include <cstdlib>
#include <qh_core/demo_config.hpp>
#endif
#include <qh_core/version.hpp>
#include <qh_base/fd.hpp>
#include <qh_log/error_line.hpp>
#include <qh_log/format.hpp>
#include <qh_log/init.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/app_paths.hpp>
#include <qh_platform/single_instance.hpp>
#include <qh_rt/channel.hpp>
#include <qh_ui/run.hpp>

#include "panic_hook.hpp"
#include "wait_pid.hpp"

namespace quendarholm_launcher {

namespace si = qh_platform::single_instance;

namespace {

// A launcher started with a standard descriptor closed would hand that number
// to the first file it opens (the day's log, the instance lock), and the log's
// copy to standard output would then land in that file.
void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd > 2) ::close(null_fd);  // lowest free number: fills the gap
  }
}

// Before the log exists nothing records an error (no log folder yet):
// standard error shows it, as an ERROR line.
void report_early_error(const std::string& message) {
  qh_log::write_error_line(message);
  (void)qh_base::write_all(STDERR_FILENO,
                           qh_log::format_line(std::chrono::system_clock::now(), qh_log::Level::Error, message));
}

}  // namespace

int run(std::span<const std::string_view> args) {
  keep_standard_descriptors_open();
  // A closed standard output must never end the launcher.
  ::signal(SIGPIPE, SIG_IGN);

  if (const auto pid = parse_wait_pid(args)) wait_for_process_exit(*pid);

  auto paths = qh_paths::node::AppPaths::resolve();
  if (!paths) {
    report_early_error("[App] Cannot resolve app directories: " + paths.error().to_string());
    return 0;
  }

  std::optional<si::InstanceGuard> instance;
  std::optional<qh_ui::ShowReceiver> show_receiver;
  {
    auto [show_sender, receiver] = qh_rt::make_channel<qh_ui::ShowSignal>();
    show_receiver.emplace(std::move(receiver));
    auto outcome = si::acquire(si::pipe_name(paths->data_dir),
                               [sender = std::move(show_sender)] { (void)sender.send(qh_ui::ShowSignal{}); });
    if (std::holds_alternative<si::ShowSent>(outcome)) return 0;
    if (auto* failed = std::get_if<si::GuardFailed>(&outcome))
      report_early_error("[App] Single-instance lock failed: " + failed->error.to_string());
    if (auto* first = std::get_if<si::FirstInstance>(&outcome)) instance.emplace(std::move(first->guard));
  }

  qh_log::LogGuard log_guard = qh_log::init(paths->logs_dir, paths->temp_dir);
  install_panic_hook();

  qh_log::info("[App] App ready, starting initialization...");
  qh_log::info("[App] App version: {}", qh_core::kAppVersion);

  qh_core::CoreConfig config{
      .paths = *paths,
      .api_base_url = qh_core::default_api_base_url(),
      .user_agent = std::string(qh_core::kUserAgent),
      .extra_root_certificates = {},
      .use_platform_verifier = false,
      .release_build = true,
  };
#if defined(QH_DEMO_CONFIG_ALLOWED)
  // A build for the demo may point the launcher at the local demo service.
  if (const char* demo = std::getenv(std::string(qh_core::demo::kDemoConfigVariable).c_str()); demo && *demo) {
    if (auto applied = qh_core::demo::apply_demo_config(config, demo); !applied) {
      qh_log::error("[App] Demo configuration refused: {}", applied.error());
      log_guard.release();
      instance.reset();
      return 1;
    }
    qh_log::info("[App] Demo configuration: {}", config.api_base_url);
  }
#endif
  auto core = qh_core::Core::start(std::move(config));
  if (!core) {
    qh_log::error("[App] Core failed to start: {}", core.error());
    log_guard.release();
    instance.reset();
    return 0;
  }

  qh_ui::run(*core, std::move(show_receiver), std::nullopt);

  // The interface has quit: stop what still runs, keep the hash cache, end the
  // runtime (waiting at most 3 s for blocking work).
  qh_core::run_exit_sequence(**core);

  core->reset();
  log_guard.release();
  instance.reset();
  return 0;
}

}  // namespace quendarholm_launcher
