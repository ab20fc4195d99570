// What the core shows on the splash and the message dialogs it asks the
// interface for, optionally waiting until the player has closed them.
//
//   qh_core::emit_splash_status(*state, "Проверка соединения с сервером...");
//   qh_core::emit_splash_progress(*state, 10, "Проверка версии лаунчера...");
//   co_await qh_core::show_dialog(state, "Ошибка", "Текст", std::nullopt, qh_core::DialogWait::Yes);
//   // ...the interface closes the box:
//   qh_core::resolve_dialog(*state, id);   // the waiting task resumes
//
// Ids come from the state's counter (from 1), shared with the command
// wrappers' error dialogs. A waiting dialog whose event reached no subscriber
// returns at once: nobody could ever close it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <qh_rt/channel.hpp>

namespace qh_core {

struct CoreState;

// A member of CoreState: the dialogs a core task waits for, by id.
struct PendingDialogs {
  std::mutex mutex;
  std::map<std::uint64_t, qh_rt::OneShotSender<std::monostate>> waiting{};  // guarded by mutex
};

enum class DialogWait : std::uint8_t { No, Yes };

void emit_splash_status(CoreState& state, std::string text);
void emit_splash_progress(CoreState& state, std::uint8_t percent, std::string text);

// Takes the next id, emits the DialogRequest and, with DialogWait::Yes,
// completes when resolve_dialog is called with that id (or at once when no
// subscriber received the request). Gives the id.
asio::awaitable<std::uint64_t> show_dialog(std::shared_ptr<CoreState> state, std::string title, std::string message,
                                           std::optional<std::string> details, DialogWait wait);

// Releases the task waiting for that dialog; an id nobody waits for is ignored.
void resolve_dialog(CoreState& state, std::uint64_t id);

// The next dialog id (atomic; the first is 1).
[[nodiscard]] std::uint64_t next_dialog_id(CoreState& state);

}  // namespace qh_core
