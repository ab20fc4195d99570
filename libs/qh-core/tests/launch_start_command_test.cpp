#include <qh_core/start_command.hpp>

#include <gtest/gtest.h>

#include <qh_core/launch_progress.hpp>
#include <qh_rt/time.hpp>
#include <qh_testkit/game.hpp>

#include "launch_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_core;
using namespace qh_core::test;
using qh_sync::SyncError;
using qh_testkit::Reply;
using Json = nlohmann::ordered_json;

const std::string kNoOs = "В подписанной команде запуска нет варианта для этой ОС";
const std::string kUnsigned = "Команда запуска не подписана";
const std::string kInvalid = "Недействительная подпись команды запуска";

TEST(StartCommandTemplate, Table) {
  (void)launch_signer();
  Json tampered = signed_start("-cp ${classpath} Game");
  tampered["linux"] = "-cp ${classpath} Gamf";
  Json empty_signature = signed_start("x");
  empty_signature["signature"] = "";
  Json windows_only;
  windows_only["windows"] = "win";
  Json osx_only;
  osx_only["osx"] = "mac";
  Json linux_over_windows;
  linux_over_windows["windows"] = "win";
  linux_over_windows["linux"] = "lin";
  Json unsigned_command;
  unsigned_command["linux"] = "lin";
  const struct {
    const char* name;
    Json answer;
    std::expected<std::string, CommandError> out;
  } cases[] = {
      {"linux", signed_start("lin"), "lin"},
      {"linux before a windows text", launch_signer().sign_start_command(linux_over_windows), "lin"},
      {"windows when linux is absent", launch_signer().sign_start_command(windows_only), "win"},
      {"only osx", launch_signer().sign_start_command(osx_only),
       std::unexpected(CommandError{kNoOs, kNoOs, ErrorKind::Internal})},
      {"unsigned", unsigned_command, std::unexpected(CommandError{kUnsigned, kUnsigned, ErrorKind::Signature})},
      {"empty signature", empty_signature, std::unexpected(CommandError{kUnsigned, kUnsigned, ErrorKind::Signature})},
      {"an array", Json::array({"lin"}), std::unexpected(CommandError{kUnsigned, kUnsigned, ErrorKind::Signature})},
      {"one changed character", tampered, std::unexpected(CommandError{kInvalid, kInvalid, ErrorKind::Signature})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch::verified_template(c.answer), c.out);
  }
}

TEST(SyncErrorCommand, KindOfEveryVariant) {
  using qh_net::api::ApiError;
  const auto status = [](std::uint16_t s) { return SyncError{SyncError::Api{{ApiError::Status{"", std::nullopt, s}}}}; };
  const auto io = [](int err) {
    return SyncError{SyncError::Io{qh_paths::node::FsError::from_errno("write", "/h/client/client.jar", err)}};
  };
  const struct {
    const char* name;
    SyncError error;
    ErrorKind kind;
  } cases[] = {
      {"signature", {SyncError::Signature{{qh_security::SignatureError::Kind::ManifestUnsigned, {}}}}, ErrorKind::Signature},
      {"library not signed", {SyncError::LibraryNotSigned{"org/x.jar"}}, ErrorKind::Signature},
      {"native not signed", {SyncError::NativeNotSigned{"n.jar"}}, ErrorKind::Signature},
      {"client jar not signed", {SyncError::ClientJarNotSigned{}}, ErrorKind::Signature},
      {"404", status(404), ErrorKind::http_status(404)},
      {"500", status(500), ErrorKind::http_status(500)},
      {"502", status(502), ErrorKind::Network},
      {"503", status(503), ErrorKind::Network},
      {"504", status(504), ErrorKind::Network},
      {"time-out", {SyncError::Api{{ApiError::Timeout{5000}}}}, ErrorKind::Network},
      {"no connection", {SyncError::Api{{ApiError::Network{"fetch failed"}}}}, ErrorKind::Network},
      {"verified download", {SyncError::VerifiedDownload{{qh_net::secure::VerifiedDownloadError::MissingHash{"https://x/a"}}}},
       ErrorKind::Download},
      {"unsafe path", {SyncError::UnsafePath{{qh_security::PathSafetyError::UnsafeFileName{"../x"}}}}, ErrorKind::UnsafePath},
      {"ENOSPC", io(ENOSPC), ErrorKind::NoSpace},
      {"EIO", io(EIO), ErrorKind::Internal},
      {"download", {SyncError::Download{{qh_net::download::DownloadError::HttpStatus{"https://x/a", 500}}}}, ErrorKind::Internal},
      {"assets failed", {SyncError::AssetsFailed{3}}, ErrorKind::Internal},
      {"fetch or unpack", {SyncError::FetchOrUnpack{"java", "bad zip"}}, ErrorKind::Internal},
      {"other", {SyncError::Other{"boom"}}, ErrorKind::Internal},
      {"cancelled", {SyncError::Cancelled{}}, ErrorKind::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandError e = launch::sync_error_command(c.error);
    EXPECT_EQ(e.kind, c.kind);
    if (c.kind.code == ErrorKind::Cancelled) {
      EXPECT_EQ(e, CommandError::make(ErrorKind::Cancelled, "Cancelled"));
    } else if (c.kind.code != ErrorKind::NoSpace) {
      EXPECT_EQ(e.message, c.error.to_string());
      EXPECT_EQ(e.display, c.error.to_string());
    }
  }
  const CommandError full = launch::sync_error_command(io(ENOSPC));
  EXPECT_EQ(full.display, "Недостаточно места на диске");
  EXPECT_EQ(full.message, std::get<SyncError::Io>(io(ENOSPC).kind).error.to_string());
}

class PrepareLaunch : public LaunchStand {
 protected:
  std::expected<std::string, CommandError> prepare() {
    return m_rt.block_on(launch::prepare_launch(m_state, m_context));
  }
  std::string saved() const { return read_all(home() / ".start_command"); }
};

TEST_F(PrepareLaunch, SavesTheVerifiedTemplateAndTellsTheSyncAboutJava) {
  bool java_answer = true;
  m_context.find_system_java = [](CoreState&) { return false; };
  m_sync = [&](qh_sync::pipeline::RunInputs in) -> asio::awaitable<std::expected<void, SyncError>> {
    java_answer = co_await in.system_java();
    EXPECT_EQ(in.game_dir, m_state->paths.game_dir);
    EXPECT_FALSE(in.serial);
    EXPECT_EQ(in.install_time.size(), 24u);
    co_return std::expected<void, SyncError>{};
  };
  LogCapture log;
  auto r = prepare();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, kRecordingTemplate);
  EXPECT_EQ(saved(), kRecordingTemplate);
  EXPECT_FALSE(java_answer);
  const std::string text = log.text();
  EXPECT_NE(text.find("[Security] Start command signature verified"), std::string::npos);
  EXPECT_NE(text.find("[Perf] launch start-command: "), std::string::npos);
}

TEST_F(PrepareLaunch, RefusalsKeepTheSavedCommand) {
  Json tampered = signed_start(kRecordingTemplate);
  tampered["linux"] = "-cp x Y";
  Json empty_signature = signed_start(kRecordingTemplate);
  empty_signature["signature"] = "";
  Json osx;
  osx["osx"] = "mac";
  const struct {
    const char* name;
    Reply reply;
    CommandError error;
  } cases[] = {
      {"unsigned", Reply::text(200, R"({"linux":"x"})"), {kUnsigned, kUnsigned, ErrorKind::Signature}},
      {"empty signature", Reply::text(200, empty_signature.dump()), {kUnsigned, kUnsigned, ErrorKind::Signature}},
      {"an array", Reply::text(200, "[1,2]"), {kUnsigned, kUnsigned, ErrorKind::Signature}},
      {"one changed character", Reply::text(200, tampered.dump()), {kInvalid, kInvalid, ErrorKind::Signature}},
      {"only osx", Reply::text(200, launch_signer().sign_start_command(osx).dump()), {kNoOs, kNoOs, ErrorKind::Internal}},
      {"404", Reply::text(404, "no"),
       {"API request failed: 404 Not Found", "API request failed: 404 Not Found", ErrorKind::Network}},
      {"503", Reply::text(503, "busy"),
       {"API request failed: 503 Service Unavailable", "API request failed: 503 Service Unavailable",
        ErrorKind::Network}},
  };
  write_file(home() / ".start_command", "old template");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/meta/start", [reply = c.reply](const qh_testkit::Request&) { return reply; });
    EXPECT_EQ(prepare(), std::unexpected(c.error));
    EXPECT_EQ(saved(), "old template");
  }
}

TEST_F(PrepareLaunch, SerialModeFetchesOnlyAfterTheSync) {
  ::setenv("QH_SYNC_SERIAL", "1", 1);
  std::vector<std::string> seen_during_sync;
  m_sync = [&](qh_sync::pipeline::RunInputs in) -> asio::awaitable<std::expected<void, SyncError>> {
    EXPECT_TRUE(in.serial);
    co_await qh_rt::sleep(200ms);  // time enough for a fetch started early to arrive
    seen_during_sync = targets();
    co_return std::expected<void, SyncError>{};
  };
  auto r = prepare();
  ::unsetenv("QH_SYNC_SERIAL");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::count(seen_during_sync.begin(), seen_during_sync.end(), "/meta/start"), 0);
  const auto all = targets();
  EXPECT_EQ(std::count(all.begin(), all.end(), "/meta/start"), 1);
}

TEST_F(PrepareLaunch, ASaveFailureIsLoggedAndTheLaunchGoesOn) {
  std::filesystem::create_directories(home() / ".start_command" / "x");  // a folder where the file goes
  LogCapture log;
  auto r = prepare();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, kRecordingTemplate);
  EXPECT_NE(log.text().find("[ERROR] [IPC] Failed to save start command: "), std::string::npos);
}

// The real synchronisation against a synthetic signed game whose metadata the
// stand-in refuses: the status decides the kind.
TEST_F(PrepareLaunch, StatusesMetInTheSync) {
  m_context.run_sync = launch::product_launch_context().run_sync;
  const auto game = qh_testkit::SyntheticGame::make(qh_testkit::GameShape{}, launch_signer(), m_stand->api().base_url);
  const struct {
    int status;
    ErrorKind kind;
  } cases[] = {{404, ErrorKind::http_status(404)}, {503, ErrorKind::Network}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer("/meta/manifest", [&c](const qh_testkit::Request&) { return Reply::text(c.status, "no"); });
    auto r = prepare();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
