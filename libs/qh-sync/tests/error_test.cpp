#include "qh_sync/error.hpp"

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::SyncError;
using DE = qh_net::download::DownloadError;
using VE = qh_net::secure::VerifiedDownloadError;

TEST(SyncError, DisplayTexts) {
  struct Case {
    SyncError error;
    std::string text;
  };
  const Case cases[] = {
      {{SyncError::LibraryNotSigned{"org/a.jar"}},
       "Библиотека org/a.jar отсутствует в подписанном манифесте — отказ (fail-closed)"},
      {{SyncError::NativeNotSigned{"lwjgl.so"}},
       "Нативная библиотека lwjgl.so отсутствует в подписанном манифесте — отказ (fail-closed)"},
      {{SyncError::ClientJarNotSigned{}}, "client.jar отсутствует в подписанном манифесте — отказ (fail-closed)"},
      {{SyncError::AssetsFailed{1}},
       "Не удалось загрузить 1 файлов ресурсов. Возможно, серверы Mojang недоступны или заблокированы."},
      {{SyncError::FetchOrUnpack{"mods.zip", "Cancelled"}}, "Не удалось скачать/распаковать mods.zip: Cancelled"},
      {{SyncError::Other{""}}, ""},
      {{SyncError::Cancelled{}}, "Cancelled"},
      {{SyncError::Signature{{qh_security::SignatureError::Kind::ManifestUnsigned, ""}}}, "Манифест не подписан"},
      {{SyncError::Download{DE{DE::HttpStatus{"https://h/a", 404}}}}, "Failed to download https://h/a, status: 404"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(SyncError, CancellationIsRecognisedThroughEveryWrapping) {
  struct Case {
    SyncError error;
    bool cancelled;
  };
  const Case cases[] = {
      {{SyncError::Cancelled{}}, true},
      {{SyncError::Download{DE{DE::Cancelled{}}}}, true},
      {{SyncError::VerifiedDownload{VE{VE::Cancelled{}}}}, true},
      {{SyncError::VerifiedDownload{VE{VE::Download{DE{DE::Cancelled{}}}}}}, true},
      {{SyncError::VerifiedDownload{VE{VE::Download{DE{DE::Network{false, "reset"}}}}}}, false},
      {{SyncError::Download{DE{DE::AttemptsExhausted{"u", 3}}}}, false},
      {{SyncError::FetchOrUnpack{"mods.zip", "Cancelled"}}, false},
      {{SyncError::Other{"Cancelled"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_cancelled(), c.cancelled) << c.error.to_string();
}

}  // namespace

}  // namespace QH_TEST_FILE
