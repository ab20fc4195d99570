// The one error type of the game-file synchronisation. Lower layers' errors are
// carried unchanged and shown with their own texts; the refusals of unsigned
// files are the synchronisation's own (Russian) texts.
//
//   qh_sync::SyncError e{qh_sync::SyncError::LibraryNotSigned{"org/x.jar"}};
//   e.to_string();   // "Библиотека org/x.jar отсутствует в подписанном манифесте — отказ (fail-closed)"
//   if (e.is_cancelled()) ...   // a cancellation, however deeply wrapped
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "qh_net/api.hpp"
#include "qh_net/download_error.hpp"
#include "qh_net/verified_download.hpp"
#include "qh_paths/fs_error.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_security/signature.hpp"

namespace qh_sync {

struct SyncError {
  struct Signature {
    qh_security::SignatureError error;
  };
  struct Api {
    qh_net::api::ApiError error;
  };
  struct VerifiedDownload {
    qh_net::secure::VerifiedDownloadError error;
  };
  struct Download {
    qh_net::download::DownloadError error;
  };
  struct UnsafePath {
    qh_security::PathSafetyError error;
  };
  struct Io {
    qh_paths::node::FsError error;
  };
  struct LibraryNotSigned {
    std::string name;
  };
  struct NativeNotSigned {
    std::string name;
  };
  struct ClientJarNotSigned {};
  struct AssetsFailed {
    std::uint64_t count = 0;
  };
  struct FetchOrUnpack {
    std::string what;
    std::string reason;
  };
  struct Other {
    std::string message;
  };
  struct Cancelled {};

  std::variant<Signature, Api, VerifiedDownload, Download, UnsafePath, Io, LibraryNotSigned, NativeNotSigned,
               ClientJarNotSigned, AssetsFailed, FetchOrUnpack, Other, Cancelled>
      kind;

  // The text shown to the player and printed by the log lines.
  [[nodiscard]] std::string to_string() const;

  // True for Cancelled, a cancelled Download, and a VerifiedDownload that is
  // cancelled itself or wraps a cancelled download. Never for Other or
  // FetchOrUnpack, whatever their text says.
  [[nodiscard]] bool is_cancelled() const;

  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(kind);
  }
};

[[nodiscard]] inline std::string to_string(const SyncError& error) { return error.to_string(); }

}  // namespace qh_sync
