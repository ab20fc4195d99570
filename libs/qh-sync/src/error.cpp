/*
 * Gives a sync failure its text and tells whether it was really a cancellation. Both work on the
 * variant in kind, and the text mostly comes from the component that raised the error.
 */
#include "qh_sync/error.hpp"

#include <fmt/format.h>

#include "qh_base/overloaded.hpp"
namespace qh_sync {

// The visitor has no catch-all, so a new kind of error does not compile until it gets its own text
// here.
std::string SyncError::to_string() const {
  return std::visit(
      qh_base::Overloaded{
          [](const Signature& e) { return qh_security::to_string(e.error); },
          [](const Api& e) { return qh_net::api::to_string(e.error); },
          [](const VerifiedDownload& e) { return qh_net::secure::to_string(e.error); },
          [](const Download& e) { return qh_net::download::to_string(e.error); },
          [](const UnsafePath& e) { return qh_security::to_string(e.error); },
          [](const Io& e) { return e.error.to_string(); },
          [](const LibraryNotSigned& e) {
            return fmt::format("Библиотека {} отсутствует в подписанном манифесте — отказ (fail-closed)", e.name);
          },
          [](const NativeNotSigned& e) {
            return fmt::format("Нативная библиотека {} отсутствует в подписанном манифесте — отказ (fail-closed)",
                               e.name);
          },
          [](const ClientJarNotSigned&) {
            return std::string("client.jar отсутствует в подписанном манифесте — отказ (fail-closed)");
          },
          [](const AssetsFailed& e) {
            return fmt::format(
                "Не удалось загрузить {} файлов ресурсов. Возможно, серверы Mojang недоступны или заблокированы.",
                e.count);
          },
          [](const FetchOrUnpack& e) { return fmt::format("Не удалось скачать/распаковать {}: {}", e.what, e.reason); },
          [](const Other& e) { return e.message; },
          [](const Cancelled&) { return std::string("Cancelled"); },
      },
      kind);
}

// A cancellation can sit at several depths: as the kind itself, inside a download error, or in a
// verified download, either directly or in its inner download. sync_assets relies on this to stop
// instead of retrying.
bool SyncError::is_cancelled() const {
  if (is<Cancelled>()) return true;
  if (const auto* d = std::get_if<Download>(&kind)) return d->error.is_cancelled();
  if (const auto* v = std::get_if<VerifiedDownload>(&kind)) {
    using VE = qh_net::secure::VerifiedDownloadError;
    if (std::holds_alternative<VE::Cancelled>(v->error.kind)) return true;
    if (const auto* inner = std::get_if<VE::Download>(&v->error.kind)) return inner->error.is_cancelled();
  }
  // The message plays no part: an Other error whose text is "Cancelled" still gives false.
  return false;
}

}  // namespace qh_sync
