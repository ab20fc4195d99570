/*
 * Turns whichever launch error a GameError holds into one line of text, adding the path, name or
 * argument that the error carries.
 */
#include <qh_game/error.hpp>

#include <qh_base/overloaded.hpp>

namespace qh_game {

std::string GameError::to_string() const {
  // std::visit compiles only while each alternative has a handler and all handlers return the same
  // type. That is why the ones returning a bare literal spell out std::string.
  return std::visit(
      qh_base::Overloaded{
          [](const AlreadyRunning&) -> std::string { return "Игра уже запущена"; },
          [](const JavaNotFound& e) { return "Java не найдена: " + e.path; },
          [](const LibrariesNotFound& e) { return "Libraries directory not found: " + e.path; },
          [](const ClientJarNotFound& e) { return "Client jar not found: " + e.path; },
          [](const MissingPlaceholder& e) { return "Missing placeholder value: " + e.name; },
          [](const BlockedJvmArg& e) { return "Отклонён потенциально опасный аргумент JVM: " + e.argument; },
          [](const NoOsVariant&) -> std::string { return "В подписанной команде запуска нет варианта для этой ОС"; },
          [](const SpawnFailed& e) { return "Failed to start: " + e.text; },
          [](const Io& e) { return e.to_string(); },
      },
      value);
}

}  // namespace qh_game
