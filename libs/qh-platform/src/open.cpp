#include <qh_platform/open.hpp>

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/exit_wait.hpp>
#include <qh_platform/process.hpp>
#include <qh_rt/blocking.hpp>

namespace qh_platform::open {
namespace {

constexpr std::string_view kOpener = "xdg-open";

std::expected<void, IoError> run_with_one_argument(std::string_view program, std::string_view argument) {
  const std::vector<std::string> args{std::string(argument)};
  if (!process::spawn_detached_with_args(program, args))
    return std::unexpected(IoError::other(fmt::format("error spawning command(s) '{}'", program)));
  return {};
}

}  // namespace

std::expected<void, IoError> open_url(std::string_view url) {
  if (url.starts_with('-'))
    return std::unexpected(IoError::other(fmt::format("refusing to open '{}': not a URL", url)));
  const char* browser = std::getenv("BROWSER");
  if (browser && *browser && qh_base::is_valid_utf8(browser))
    return run_with_one_argument(browser, url);
  return run_with_one_argument(kOpener, url);
}

asio::awaitable<std::expected<void, std::string>> open_path(std::string path) {
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    qh_log::error("[OpenFolder] shell.openPath failed for {}: {}", path, text);
    return std::unexpected(std::move(text));
  };
  // The check and the start block briefly: the blocking pool does them. (The
  // job is named: GCC 12 destroys a lambda's captures twice when the lambda
  // is made in the awaited expression.)
  auto start = [path]() -> std::expected<process::Child, std::string> {
    const auto absolute = qh_paths::node::resolve_from_cwd(path);
    struct stat st {};
    if (path.empty() || ::stat(absolute.c_str(), &st) != 0)
      return std::unexpected(IoError::from_errno(path.empty() ? ENOENT : errno).to_string());
    auto started = process::spawn_quiet({.program = std::string(kOpener), .args = {absolute.native()}});
    if (!started) return std::unexpected(fmt::format("error spawning command(s) '{}'", kOpener));
    return std::move(*started);
  };
  auto opener = co_await qh_rt::run_blocking(std::move(start));
  if (!opener) co_return fail(std::move(opener.error()));
  // xdg-open ends with a status once it has handed the path on, found
  // nothing to open it with, or its file manager has closed.
  const auto ended = co_await process::wait_for_exit(*opener);
  if (!ended) co_return fail(ended.error().to_string());
  if (!ended->success()) {
    co_return fail(ended->code ? fmt::format("{} failed with exit code {}", kOpener, *ended->code)
                               : fmt::format("{} was ended by signal {}", kOpener, ended->signal.value_or(0)));
  }
  qh_log::info("[OpenFolder] Opened: {}", path);
  co_return std::expected<void, std::string>{};
}

}  // namespace qh_platform::open
