#include <qh_core/launch.hpp>

#include <qh_base/overloaded.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_core/launch_sink.hpp>
#include <qh_paths/text.hpp>

namespace qh_core::launch {

using qh_game::GameError;
using qh_paths::node::FsError;

ErrorKind fs_error_code(const FsError& error) {
  const auto code = error.errno_code();
  if (code == "ENOSPC") return ErrorKind::NoSpace;
  if (code == "EPERM") return ErrorKind::AccessDenied;
  if (code == "ENOENT") return ErrorKind::not_found(qh_paths::node::path_to_text(error.path));
  return ErrorKind::Internal;
}

std::optional<std::string> fs_error_hint(const FsError& error) {
  const auto code = error.errno_code();
  if (code == "EPERM") return "Нет доступа к файлу. Попробуйте запустить от администратора";
  if (code == "ENOSPC") return "Недостаточно места на диске";
  if (code == "ENOENT") return "Файл не найден: " + qh_paths::node::path_to_text(error.path);
  return std::nullopt;
}

CommandError describe_game_error(const GameError& error) {
  if (const auto* io = std::get_if<GameError::Io>(&error.value)) {
    CommandError out = CommandError::make(fs_error_code(*io), io->to_string());
    if (auto hint = fs_error_hint(*io)) out.display = std::move(*hint);
    return out;
  }
  ErrorKind kind = ErrorKind::Internal;
  if (std::holds_alternative<GameError::AlreadyRunning>(error.value)) kind = ErrorKind::AlreadyRunning;
  if (std::holds_alternative<GameError::BlockedJvmArg>(error.value)) kind = ErrorKind::UnsafeArgument;
  return CommandError::make(kind, error.to_string());
}

qh_game::controller::StartContext start_context(const std::shared_ptr<CoreState>& state) {
  qh_game::controller::StartContext ctx;
  ctx.home_dir = state->paths.home_dir;
  ctx.data_dir = state->paths.data_dir;
  ctx.game_dir = game_dir_override(*state).value_or(state->paths.game_dir);
  ctx.java_cache = state->java_cache;
  ctx.gpu_vendor = state->gpu_vendor;
  ctx.sink = std::make_shared<CoreGameEventSink>(state);
  ctx.default_server_address = state->default_server_address;
  ctx.environment = qh_platform::process::current_environment();
  return ctx;
}

asio::awaitable<std::expected<void, CommandError>> start_game(std::shared_ptr<CoreState> state,
                                                              qh_game::controller::StartRequest request) {
  auto controller = state->game;
  auto context = start_context(state);
  auto started = co_await controller->start(std::move(context), std::move(request));
  if (!started) co_return std::unexpected(describe_game_error(started.error()));
  co_return std::expected<void, CommandError>{};
}

}  // namespace qh_core::launch
