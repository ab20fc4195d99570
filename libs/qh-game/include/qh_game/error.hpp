// The ways a game start can fail, each with the player's text.
//
//   GameError{GameError::JavaNotFound{"/home/p/java/bin/java"}}.to_string()
//     -> "Java не найдена: /home/p/java/bin/java"
//   GameError{qh_paths::node::FsError::from_errno("scandir", dir, EACCES)}.to_string()
//     -> the file error's own text
#pragma once

#include <string>
#include <variant>

#include <qh_paths/fs_error.hpp>

namespace qh_game {

struct GameError {
  struct AlreadyRunning {};
  struct JavaNotFound { std::string path; };
  struct LibrariesNotFound { std::string path; };
  struct ClientJarNotFound { std::string path; };
  struct MissingPlaceholder { std::string name; };
  struct BlockedJvmArg { std::string argument; };
  struct NoOsVariant {};
  struct SpawnFailed { std::string text; };
  using Io = qh_paths::node::FsError;

  // The alternatives in their fixed order.
  using Value = std::variant<AlreadyRunning, JavaNotFound, LibrariesNotFound, ClientJarNotFound,
                             MissingPlaceholder, BlockedJvmArg, NoOsVariant, SpawnFailed, Io>;
  Value value;

  // The display text: the fixed text followed by the payload, or the file
  // error's own text.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace qh_game
