#include <qh_platform/open.hpp>

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/process.hpp>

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

std::expected<void, std::string> open_path(std::string_view path, std::chrono::milliseconds patience) {
  const auto absolute = qh_paths::node::resolve_from_cwd(std::string(path));
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    qh_log::error("[OpenFolder] shell.openPath failed for {}: {}", path, text);
    return std::unexpected(std::move(text));
  };
  struct stat st {};
  if (path.empty() || ::stat(absolute.c_str(), &st) != 0)
    return fail(IoError::from_errno(path.empty() ? ENOENT : errno).to_string());
  // xdg-open ends at once with a status when it hands the path on or finds
  // nothing to open it with; one that still runs after the patience has
  // started the file manager in its own place.
  auto opener = process::spawn_quiet({.program = std::string(kOpener), .args = {absolute.native()}});
  if (!opener) return fail(fmt::format("error spawning command(s) '{}'", kOpener));
  const auto ended = opener->wait_for(patience);
  if (!ended) return fail(ended.error().to_string());
  if (*ended && !(*ended)->success()) {
    const process::ExitStatus& status = **ended;
    return fail(status.code ? fmt::format("{} failed with exit code {}", kOpener, *status.code)
                            : fmt::format("{} was ended by signal {}", kOpener, status.signal.value_or(0)));
  }
  qh_log::info("[OpenFolder] Opened: {}", path);
  return {};
}

}  // namespace qh_platform::open
