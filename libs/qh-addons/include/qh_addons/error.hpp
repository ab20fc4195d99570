// The error of the add-on operations, with the texts shown to the player.
//
//   qh_addons::service::to_string(AddonError{AddonError::InvalidFileName{"x.zip"}});
//   // "Некорректное имя файла аддона: x.zip"
#pragma once

#include <string>
#include <variant>

#include <qh_paths/fs_error.hpp>

namespace qh_addons::service {

struct AddonError {
  // "Аддон не найден в подписанном списке"
  struct NotInSignedList {};
  // "Некорректное имя файла аддона: " + name
  struct InvalidFileName {
    std::string name;
  };
  // Fetching, reading or verifying the signed list failed: the reason alone.
  struct List {
    std::string text;
  };
  // Downloading or verifying an add-on file failed: the download's text alone.
  struct Download {
    std::string text;
  };
  // The file error's own text.
  struct Io {
    qh_paths::node::FsError error;
  };
  // "Cancelled"
  struct Cancelled {};

  std::variant<NotInSignedList, InvalidFileName, List, Download, Io, Cancelled> kind;

  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(kind);
  }
};

[[nodiscard]] std::string to_string(const AddonError& error);

}  // namespace qh_addons::service
