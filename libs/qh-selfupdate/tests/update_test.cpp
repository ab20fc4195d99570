/*
 * Runs the Linux self-update against a local HTTPS server and checks its outcome, its events, the
 * number of requests, the files left behind and the program it starts. A test of the SelfUpdate
 * fixture sets replies with serve(), builds a signed answer with answer(), and calls run(), which
 * blocks until the update ends; the events and folders are looked at afterwards. Server and
 * folders are shared by the rows of a table, so reset() comes before each row. The Installers and
 * UpdateLimits tests check the helpers and the default limits without a server.
 */
#include <qh_selfupdate/update.hpp>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <qh_net/setup.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_security/signature.hpp>
#include <qh_selfupdate/installers.hpp>
#include <qh_testkit/api_host.hpp>
#include <qh_testkit/https_server.hpp>
#include <qh_testkit/recorder.hpp>
#include <qh_testkit/signer.hpp>

#include <gtest/gtest.h>
#include <qh_testkit/refused_removal.hpp>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_testkit/skip.hpp>

namespace qh_selfupdate {
namespace QH_TEST_FILE {
// Readable events in failure messages.
void PrintTo(const UpdateEvent& event, std::ostream* os) {
  // The percent is a byte and would print as a character without the int conversion.
  if (const auto* p = std::get_if<UpdateEvent::Progress>(&event.value)) *os << int(p->percent) << " " << p->text;
  if (const auto* n = std::get_if<UpdateEvent::Notice>(&event.value)) *os << "notice " << n->text;
}
}  // namespace QH_TEST_FILE
}  // namespace qh_selfupdate

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using qh_selfupdate::UpdateEvent;
using qh_selfupdate::UpdateOutcome;
using qh_testkit::Reply;

constexpr const char* kHost = qh_testkit::ApiHost::kHost;
constexpr const char* kFilePath = "/files/Launcher.AppImage";

// A missing file reads as an empty string, so a comparison with expected bytes fails as a plain
// mismatch instead of throwing.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders as well and replaces whatever the file held.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a variable for the test's lifetime and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned. Passing nullopt removes the variable for the scope.
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    set(value);
  }
  ~ScopedEnv() { set(m_old); }
  // A copy would put the old value back a second time, possibly after someone else had changed the
  // variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    // An empty string is still set as an empty variable; only nullopt unsets it.
    if (value)
      ::setenv(m_name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }
  std::string m_name;
  std::optional<std::string> m_old;
};

const qh_testkit::Signer& signer() { return qh_testkit::Signer::process_trusted(); }

// A launcher-API stand-in on TLS serving the new AppImage (the recording
// program's bytes), a running "AppImage" to replace, and the procedure's run.
class SelfUpdate : public ::testing::Test {
 public:
  // The order matters: the server must exist before its address goes into the client's
  // configuration, and the environment is changed last, once the paths it names are known.
  void SetUp() override {
    signer();
    m_temp = m_root / "tmp";
    fs::create_directories(m_temp);
    m_appimage = m_root / "app" / "Launcher.AppImage";
    write_file(m_appimage, "old launcher");
    // No execute bit is given here, so a later 0740 proves that the update added the owner's one
    // itself.
    fs::permissions(m_appimage, static_cast<fs::perms>(0640));
    m_new_bytes = read_all(qh_testkit::recorder_program());
    // An unreadable recorder program would come back empty. The body must also be longer than the
    // four-byte ELF mark.
    ASSERT_GT(m_new_bytes.size(), 4u);

    m_api_host = std::make_unique<qh_testkit::ApiHost>(qh_testkit::ApiHostOptions{.threads = 2});
    m_server = &m_api_host->server();
    // The handler shares the reply map with the test, so it looks up and copies the reply under
    // the lock. A target without an entry gets 404, which makes a wrong address show up as a
    // failed download.
    m_server->set_handler([this](const qh_testkit::Request& request) {
      std::lock_guard lock(m_mutex);
      auto found = m_replies.find(request.target);
      return found == m_replies.end() ? Reply::text(404, "none") : found->second;
    });
    serve(kFilePath, Reply::text(200, m_new_bytes));

    m_runtime = std::make_unique<qh_rt::Runtime>();
    auto context = qh_net::build_api_context(m_api_host->net_config());
    ASSERT_TRUE(context) << context.error();
    m_http = context->client;

    // The update finds the file to replace through APPIMAGE. QH_RECORDER_OUT is inherited by the
    // started program, which writes there what it was started with.
    m_env.push_back(std::make_unique<ScopedEnv>("APPIMAGE", m_appimage.string()));
    m_env.push_back(std::make_unique<ScopedEnv>("APPDIR", std::nullopt));
    m_env.push_back(std::make_unique<ScopedEnv>("QH_RECORDER_OUT", record_file().string()));
  }
  // Runs even when SetUp stopped at an assertion, hence the null check on the runtime. The client
  // goes first, then the runtime, then the server they were talking to, and the environment is
  // restored last.
  void TearDown() override {
    m_http.reset();
    if (m_runtime) m_runtime->shutdown();
    m_runtime.reset();
    // Only borrowed from m_api_host, so the pointer is cleared before its owner is destroyed.
    m_server = nullptr;
    m_api_host.reset();
    m_env.clear();
  }

  // Back to the state of SetUp, on the same server and folders.
  void reset() {
    {
      // The lock must end with this block: serve() takes the same mutex, which is not recursive,
      // and would otherwise wait for itself.
      std::lock_guard lock(m_mutex);
      m_replies.clear();
    }
    serve(kFilePath, Reply::text(200, m_new_bytes));
    m_server->clear_log();
    // A row may have put a plain file where this folder was, or a folder where the AppImage was.
    // Removing both trees whole copes with either.
    fs::remove_all(m_temp);
    fs::create_directories(m_temp);
    fs::remove_all(m_appimage.parent_path());
    write_file(m_appimage, "old launcher");
    fs::permissions(m_appimage, static_cast<fs::perms>(0640));
    // A record left from an earlier row would satisfy wait_for_record at once and hide a program
    // that never started.
    fs::remove(record_file());
    ::setenv("APPIMAGE", m_appimage.c_str(), 1);
  }

  // Replaces an earlier reply for the same target; requests that come later see the new one.
  void serve(const std::string& target, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[target] = std::move(reply);
  }
  std::string url(const std::string& path) const { return m_server->url(path, kHost); }
  fs::path record_file() const { return m_root / "record.json"; }

  // A signed answer publishing version 2.0.1 at kFilePath with the new bytes' digest.
  Json answer() const {
    // The digest belongs to m_new_bytes, so a test that serves another body is refused at the
    // digest check unless it signs a new digest.
    Json object = {{"version", "2.0.1"},
                   {"downloadUrlLinux", url(kFilePath)},
                   {"sha256Linux", qh_testkit::sha256_hex(m_new_bytes)}};
    return signer().sign_launcher_version(std::move(object));
  }

  // The name refers to the tests, not the limits: the waits are long so that a loaded machine does
  // not trip them, and a test shortens only the one it is about.
  static qh_selfupdate::UpdateLimits fast() {
    qh_selfupdate::UpdateLimits limits;
    limits.head_timeout = 60s;  // only a test of a time-out shortens them
    limits.chunk_timeout = 60s;
    limits.report_interval = 1h;  // no intermediate report unless a test asks for them
    return limits;
  }

  // Runs one update from 2.0.0 to its end and leaves its events in m_events. The fixed true marks
  // a build that may update; with false the update is skipped as a development build.
  UpdateOutcome run(const Json& object, qh_selfupdate::UpdateLimits limits = fast()) {
    m_events.clear();
    // The sink takes the lock because events may arrive from a thread of the runtime.
    qh_selfupdate::UpdateSink sink = [this](UpdateEvent event) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(event));
    };
    // The answer is handed over twice, as a typed record and as raw JSON. The signature covers
    // members the record does not know, so the record alone would not be enough to check it.
    auto record = qh_selfupdate::read_launcher_version(object.dump());
    return m_runtime->block_on(qh_selfupdate::check_and_update(std::move(record), object, "2.0.0", true,
                                                               qh_selfupdate::Platform::Linux, m_temp, m_http,
                                                               std::move(sink), std::move(limits)));
  }

  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<UpdateEvent> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // The events after "Найдено обновление!" at 40.
  std::vector<UpdateEvent> events_after_found() {
    // The result is empty both when the update was never announced and when nothing followed the
    // announcement. Matching the whole event also pins its text and the 40 percent.
    auto all = events();
    auto at = std::find(all.begin(), all.end(),
                        UpdateEvent{UpdateEvent::Progress{"Найдено обновление! Загрузка установщика...", 40}});
    if (at == all.end()) return {};
    return {at + 1, all.end()};
  }
  // With the error code, a missing folder or a plain file in its place gives an empty list instead
  // of an exception.
  std::vector<fs::path> update_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_temp, ec))
      if (e.path().filename().string().starts_with("quendarholm-launcher-update-")) out.push_back(e.path());
    return out;
  }
  // Gives bare file names, so a leftover temporary copy beside the AppImage shows up as an extra
  // entry.
  std::vector<fs::path> app_folder_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(m_appimage.parent_path())) out.push_back(e.path().filename());
    return out;
  }

  // Declared first because m_root is initialised from it, and so destroyed after the other
  // members, which may still use the folder.
  qh_testkit::ScratchDir m_scratch{"qh-selfupdate"};
  fs::path m_root = m_scratch.path();
  fs::path m_temp, m_appimage;
  std::string m_new_bytes;
  std::unique_ptr<qh_testkit::ApiHost> m_api_host;
  qh_testkit::HttpsServer* m_server = nullptr;
  std::unique_ptr<qh_rt::Runtime> m_runtime;
  std::shared_ptr<qh_http::HttpClient> m_http;
  // The destructors put back what SetUp changed, so clearing the list restores the environment.
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
  // Guards m_replies and m_events, which the server's handler and run()'s sink also reach.
  std::mutex m_mutex;
  std::map<std::string, Reply> m_replies;
  std::vector<UpdateEvent> m_events;
};

// The duration is part of the comparison, so a success matches only if it carries exactly 1000 ms.
UpdateOutcome started() { return {UpdateOutcome::Started{1000ms}}; }
UpdateOutcome refused() { return {UpdateOutcome::Refused{}}; }
UpdateOutcome failed(std::string text) { return {UpdateOutcome::Failed{std::move(text)}}; }
UpdateEvent progress(std::string text, std::uint8_t percent) { return {UpdateEvent::Progress{std::move(text), percent}}; }
UpdateEvent notice(std::string text) { return {UpdateEvent::Notice{std::move(text)}}; }

// Takes the whole successful path: a redirect, a slow download with progress reports, the
// replacement, and the start of the new file. The variables below imitate what a running AppImage
// adds to its environment, and none of that may reach the new process.
TEST_F(SelfUpdate, ANewVersionReplacesTheAppImageAndStartsItInACleanEnvironment) {
  // The fallback keeps a null pointer out of the string when PATH is unset.
  const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  const std::string appdir = (m_root / ".mount_qh").string();
  ScopedEnv app_dir("APPDIR", appdir);
  // One entry inside the mount folder is put before the real value. Dropping just that entry must
  // give back path_before exactly.
  ScopedEnv path("PATH", appdir + "/usr/bin:" + path_before);
  // The mount folder appears first as a parent and last by itself; only the /usr/share between
  // them may survive.
  ScopedEnv data_dirs("XDG_DATA_DIRS", appdir + "/usr/share:/usr/share:" + appdir);
  ScopedEnv library_path("LD_LIBRARY_PATH", appdir + "/usr/lib");
  ScopedEnv python_path("PYTHONPATH", appdir + "/py");
  ScopedEnv qt_plugins("QT_PLUGIN_PATH", appdir + "/qt");
  ScopedEnv owd("OWD", "/home");
  ScopedEnv argv0("ARGV0", "Launcher.AppImage");
  ScopedEnv kept("QH_SELFUPDATE_KEPT", "yes");
  // The published address redirects to the file; the body arrives in pieces.
  serve("/update", Reply::redirect(302, kFilePath));
  Reply trickled = Reply::text(200, m_new_bytes);
  // Cuts the body into at most eight pieces: 80000 bytes give pieces of 10001, seven full ones and
  // a rest of 9993. With 5 ms between pieces and a 1 ms report interval, there is time for reports
  // on the way.
  trickled.trickle_bytes = m_new_bytes.size() / 8 + 1;
  trickled.trickle_interval = 5ms;
  serve(kFilePath, trickled);
  Json object = answer();
  object["downloadUrlLinux"] = url("/update");
  // The signature covers the address, so changing it calls for a new one.
  object = signer().sign_launcher_version(object);
  auto limits = fast();
  limits.report_interval = 1ms;

  EXPECT_EQ(run(object, limits), started());

  EXPECT_EQ(read_all(m_appimage), m_new_bytes);
  // The old file's 0640 plus the owner's execute bit.
  EXPECT_EQ(fs::status(m_appimage).permissions(), static_cast<fs::perms>(0740));
  EXPECT_EQ(app_folder_entries(), std::vector<fs::path>{"Launcher.AppImage"});  // no temporary copy left
  EXPECT_TRUE(update_folders().empty());

  // The new program runs on its own and writes its record some time after run() has returned, so
  // the test has to wait for it.
  const auto record = qh_testkit::wait_for_record(record_file(), 10s);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->argv.size(), 3u);
  // The new launcher is told the process id of the one that started it, here the test process
  // itself.
  EXPECT_EQ(record->argv[1], "--wait-pid");
  EXPECT_EQ(record->argv[2], std::to_string(::getpid()));
  EXPECT_NE(record->sid, static_cast<long>(::getsid(0)));  // a session of its own
  EXPECT_EQ(record->env_value("PATH"), path_before);
  EXPECT_EQ(record->env_value("XDG_DATA_DIRS"), "/usr/share");
  // These must be absent altogether, not merely empty, which is why the expected value is nullopt.
  for (const char* gone : {"APPDIR", "APPIMAGE", "OWD", "ARGV0", "LD_LIBRARY_PATH", "PYTHONPATH", "QT_PLUGIN_PATH"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(record->env_value(gone), std::nullopt);
  }
  // Shows that the environment is filtered and not simply emptied.
  EXPECT_EQ(record->env_value("QH_SELFUPDATE_KEPT"), "yes");

  const auto after = events_after_found();
  // Asserted before the indexing below, where size() - 2 would wrap around on a shorter list.
  // Three events mean at least one report before the final two.
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after.back(), progress("Установщик загружен. Запуск...", 95));
  // std::get throws if a notice stands here, which fails the test as well.
  const auto& last_download = std::get<UpdateEvent::Progress>(after[after.size() - 2].value);
  EXPECT_EQ(last_download.percent, 90);
  EXPECT_TRUE(last_download.text.starts_with("Загрузка установщика: 100% (")) << last_download.text;
  EXPECT_TRUE(last_download.text.ends_with(" МБ/с)")) << last_download.text;
  // The download is shown between 40 and 90 percent of the whole update, so its reports start no
  // lower than 40 and never go back. The last two events were checked above; writing i + 2 keeps
  // the unsigned arithmetic from wrapping.
  std::uint8_t previous = 40;
  for (std::size_t i = 0; i + 2 < after.size(); ++i) {
    const auto& step = std::get<UpdateEvent::Progress>(after[i].value);
    SCOPED_TRACE(step.text);
    EXPECT_TRUE(step.text.starts_with("Загрузка установщика: "));
    EXPECT_GE(step.percent, previous);
    EXPECT_LE(step.percent, 90);
    previous = step.percent;
  }
}

// The new AppImage takes the old one's permissions, but never its setuid, setgid
// or sticky bit.
TEST_F(SelfUpdate, TheSpecialModeBitsOfTheOldAppImageAreDropped) {
  // 06750 is setuid (04000) and setgid (02000) on top of 0750.
  ASSERT_EQ(::chmod(m_appimage.c_str(), 06750), 0);
  struct stat before {};
  ASSERT_EQ(::stat(m_appimage.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 06750u);  // the file system kept them, so the test means something
  serve(kFilePath, Reply::text(200, m_new_bytes));
  EXPECT_EQ(run(answer()), started());
  struct stat after {};
  ASSERT_EQ(::stat(m_appimage.c_str(), &after), 0);
  // st_mode holds the file type too, so only the permission and special bits are compared. The
  // owner could already execute the file, so 0750 stays as it is.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(read_all(m_appimage), m_new_bytes);
  // Waiting also lets the started program finish its record before the scratch folder is removed.
  EXPECT_TRUE(qh_testkit::wait_for_record(record_file(), 10s));
}

// Three ways to stop before the network: the same version, an answer without a version, and a
// build that does not update. The first two answers carry no signature, so the version is looked
// at before the signature is.
TEST_F(SelfUpdate, EarlyEndsWithoutAnyRequest) {
  const std::vector<UpdateEvent> up_to_date = {progress("Текущая версия: 2.0.0, доступна: 2.0.0", 30),
                                               progress("Лаунчер актуален!", 50)};
  EXPECT_EQ(run(Json{{"version", "2.0.0"}}), UpdateOutcome{UpdateOutcome::NoUpdate{}});
  EXPECT_EQ(events(), up_to_date);
  EXPECT_EQ(run(Json{{"downloadUrlLinux", url(kFilePath)}}), UpdateOutcome{UpdateOutcome::NoUpdate{}});
  EXPECT_EQ(events(), std::vector<UpdateEvent>{progress("Проверка обновлений недоступна", 50)});

  auto record = qh_selfupdate::read_launcher_version(answer().dump());
  // run() fixes the flag at true, so the call is written out here with false.
  qh_selfupdate::UpdateSink sink = [this](UpdateEvent event) { m_events.push_back(std::move(event)); };
  m_events.clear();
  auto outcome = m_runtime->block_on(qh_selfupdate::check_and_update(
      record, answer(), "2.0.0", false, qh_selfupdate::Platform::Linux, m_temp, m_http, sink, fast()));
  EXPECT_EQ(outcome, UpdateOutcome{UpdateOutcome::NoUpdate{}});
  EXPECT_EQ(m_events, std::vector<UpdateEvent>{progress("Dev-сборка — обновление пропущено", 50)});
  // The log was not cleared in between, so the zero covers all three runs.
  EXPECT_EQ(m_server->request_count(), 0u);
}

// The rows show the order of the checks by their request counts. A bad address or an AppImage that
// cannot be replaced ends the update with no request; signature, digest and file type are judged
// only after the download, with one. A row may change the answer, the surroundings or both.
TEST_F(SelfUpdate, AcceptanceOrderAndCleanUp) {
  const std::string digest = qh_testkit::sha256_hex(m_new_bytes);
  std::string upper_digest = digest;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    // Left empty, the signed answer is used as it is.
    std::function<Json(Json)> change;  // from the signed answer
    std::function<void(SelfUpdate&)> prepare;
    UpdateOutcome outcome;
    // Left empty, the events of the row are not compared.
    std::optional<std::string> notice;
    std::size_t requests;
  };
  // Builds an edit that stays validly signed, so the row reaches the check it is named after and
  // does not end at the signature. The edit is captured by value because the returned function
  // outlives this call.
  auto resign = [](std::function<void(Json&)> edit) {
    return [edit](Json object) {
      object.erase("signature");
      edit(object);
      return signer().sign_launcher_version(object);
    };
  };
  // Capitals and a trailing dot in the host still pass the source check, or the row would end in a
  // refusal. The download itself then rejects the scheme in capitals, which is a failure without a
  // request.
  const std::string api_upper = std::string("HTTPS://API.QUENDARHOLM.TEST.:") + std::to_string(m_server->port()) +
                                kFilePath;
  // Used as the AppImage's parent: nothing can be created below a plain file, whatever rights the
  // test runs with.
  const fs::path plain_file = m_root / "a-file";
  write_file(plain_file, "x");
  const std::string untrusted = "Обновление отклонено: недоверенный источник";
  const Case cases[] = {
      {"no address", resign([](Json& o) { o.erase("downloadUrlLinux"); }), {}, refused(), untrusted, 0},
      {"an empty address", resign([](Json& o) { o["downloadUrlLinux"] = ""; }), {}, refused(), untrusted, 0},
      {"the Windows address is not ours", resign([&](Json& o) {
         // The general address is a fallback for Windows alone, so a Linux update finds none here.
         o.erase("downloadUrlLinux");
         o["downloadUrl"] = url(kFilePath);
       }),
       {}, refused(), untrusted, 0},
      {"not a URL", resign([](Json& o) { o["downloadUrlLinux"] = "not a url"; }), {}, refused(), untrusted, 0},
      {"another host", resign([](Json& o) { o["downloadUrlLinux"] = "https://cdn.quendarholm.test/x.AppImage"; }), {},
       refused(), untrusted, 0},
      {"no AppImage", {}, [](SelfUpdate&) { ::unsetenv("APPIMAGE"); }, refused(),
       "Обновление недоступно: лаунчер запущен не из AppImage", 0},
      {"a relative AppImage", {}, [](SelfUpdate&) { ::setenv("APPIMAGE", "Launcher.AppImage", 1); }, refused(),
       "Обновление недоступно: лаунчер запущен не из AppImage", 0},
      {"AppImage folder not writable", {},
       [plain_file](SelfUpdate&) { ::setenv("APPIMAGE", (plain_file / "Launcher.AppImage").c_str(), 1); },
       failed("Нет прав на запись в " + plain_file.string() + ": "), std::nullopt, 0},
      {"update folder cannot be made", {},
       [](SelfUpdate& t) {
         // With a file in place of the temporary folder, no update folder can be created below it.
         fs::remove_all(t.m_temp);
         write_file(t.m_temp, "a file");
       },
       failed("mkdir '" + (m_temp / "quendarholm-launcher-update-").string()), std::nullopt, 0},
      {"scheme in capitals on the API host", resign([&](Json& o) { o["downloadUrlLinux"] = api_upper; }), {},
       failed("Отказ в загрузке по небезопасному протоколу: " + api_upper), std::nullopt, 0},
      {"download refused", {}, [](SelfUpdate& t) { t.serve(kFilePath, Reply::text(404, "gone")); },
       failed("Failed to download " + url(kFilePath) + ", status: 404"), std::nullopt, 1},
      {"unsigned", [](Json o) { o.erase("signature"); return o; }, {}, refused(),
       "Обновление отклонено: ответ не подписан", 1},
      {"empty signature", [](Json o) { o["signature"] = ""; return o; }, {}, refused(),
       "Обновление отклонено: ответ не подписан", 1},
      {"a member added after signing", [](Json o) { o["extra"] = 1; return o; }, {}, refused(),
       "Обновление отклонено: ошибка проверки подписи", 1},
      {"no digest", resign([](Json& o) { o.erase("sha256Linux"); }), {}, refused(),
       "Обновление отклонено: нет контрольной суммы", 1},
      {"another digest", resign([](Json& o) { o["sha256Linux"] = std::string(64, 'a'); }), {}, refused(),
       "Обновление отклонено: контрольная сумма не совпала", 1},
      {"not an ELF file", resign([](Json& o) { o["sha256Linux"] = qh_testkit::sha256_hex("MZ not an AppImage"); }),
       [](SelfUpdate& t) { t.serve(kFilePath, Reply::text(200, "MZ not an AppImage")); }, refused(),
       "Обновление отклонено: неверный тип установщика", 1},
      {"a digest in capitals matches", resign([&](Json& o) { o["sha256Linux"] = upper_digest; }), {}, started(),
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before prepare, which would otherwise have its changes undone.
    reset();
    if (c.prepare) c.prepare(*this);
    Json object = c.change ? c.change(answer()) : answer();
    const UpdateOutcome outcome = run(object);
    // A failure text may end in a system message or a folder number that varies, so a row gives
    // only a fragment to look for. Other outcomes are compared whole.
    if (const auto* f = std::get_if<UpdateOutcome::Failed>(&c.outcome.value)) {
      const auto* got = std::get_if<UpdateOutcome::Failed>(&outcome.value);
      ASSERT_NE(got, nullptr);
      EXPECT_NE(got->text.find(f->text), std::string::npos) << got->text;
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    if (c.notice) {
      std::vector<UpdateEvent> expected;
      // One request with a notice means the body arrived in full and was refused afterwards, so
      // the final download report comes before the notice.
      if (c.requests > 0) expected.push_back(progress("Загрузка установщика: 100%", 90));
      expected.push_back(notice(*c.notice));
      EXPECT_EQ(events_after_found(), expected);
    }
    EXPECT_EQ(m_server->request_count(), c.requests);
    // One row leaves a plain file here, and then there is no folder to look into.
    if (fs::is_directory(m_temp)) {
      EXPECT_TRUE(update_folders().empty());
    }
    // Only a started update may touch the AppImage; after any other outcome the old bytes must
    // still be there.
    if (c.outcome == started()) {
      EXPECT_TRUE(qh_testkit::wait_for_record(record_file(), 10s));
    } else {
      EXPECT_EQ(read_all(m_appimage), "old launcher");
    }
  }
}

TEST_F(SelfUpdate, DownloadFailuresAndAnUnknownLength) {
  struct Case {
    const char* name;
    Reply reply;
    UpdateOutcome outcome;
  };
  Reply no_length = Reply::text(200, m_new_bytes);
  // Without a length, the client can tell the end of the body only by the closed connection.
  no_length.send_content_length = false;
  no_length.close_after = true;
  // The stall and the late head last until the server goes: a busy machine may
  // wake the client long after its time-out is due, and it must still find
  // nothing more to read.
  Reply stalled = Reply::text(200, m_new_bytes);
  stalled.stall_after = 1000;
  Reply slow_head = Reply::text(200, m_new_bytes);
  slow_head.head_delay = 24h;
  // 204 and 206 are success codes as well, but only 200 brings a whole installer, so both end as
  // failed downloads.
  const Case cases[] = {
      {"no content length", no_length, started()},
      {"204", Reply::text(204, ""), failed("Failed to download " + url(kFilePath) + ", status: 204")},
      {"206", Reply::text(206, m_new_bytes), failed("Failed to download " + url(kFilePath) + ", status: 206")},
      {"stall in the body", stalled, failed("Body Timeout Error")},
      {"slow head", slow_head, failed("Headers Timeout Error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    serve(kFilePath, c.reply);
    auto limits = fast();
    // A short bound only where that time-out is the point: a loaded machine
    // (sanitizers, CI) can take longer than 100 ms for a head or a chunk.
    limits.chunk_timeout = c.outcome == failed("Body Timeout Error") ? 100ms : 30s;
    // The late head gets 100 ms and the other rows 30 s, so just the intended wait can run out.
    limits.head_timeout = c.outcome == failed("Headers Timeout Error") ? 100ms : 30s;
    EXPECT_EQ(run(answer(), limits), c.outcome);
    EXPECT_TRUE(update_folders().empty());
    if (c.outcome == started()) {
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ(events_after_found(), (std::vector<UpdateEvent>{progress("Загрузка установщика: 100%", 90),
                                                                progress("Установщик загружен. Запуск...", 95)}));
      EXPECT_EQ(read_all(m_appimage), m_new_bytes);
      EXPECT_TRUE(qh_testkit::wait_for_record(record_file(), 10s));
    } else {
      // Reports are an hour apart and the final one needs a complete body, so a broken download
      // leaves nothing after the announcement.
      EXPECT_TRUE(events_after_found().empty());
      EXPECT_EQ(read_all(m_appimage), "old launcher");
    }
  }
}

// The installer's body is bounded by what arrives over each span of the chunk wait:
// one that trickles below the low-speed rule ends as a stall does, with "Body
// Timeout Error", at the end of the first span, and the update folder goes with it;
// one that keeps above the rule is downloaded whole however many spans it takes
// (this one then fails its digest check).
TEST_F(SelfUpdate, AnInstallerBodyIsBoundedByWhatArrives) {
  // One byte every 50 ms makes about 8 bytes in a 400 ms span, far below the 80 required. Fifty
  // bytes make about 400, and the 1200-byte body then needs 24 pieces, roughly 1.2 s or three
  // spans.
  const struct {
    const char* name;
    std::size_t bytes;  // every 50 ms
    UpdateOutcome outcome;
  } cases[] = {{"below the rule", 1, failed("Body Timeout Error")}, {"above the rule", 50, refused()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    Reply reply = Reply::text(200, std::string(1200, 'x'));  // more than three spans' worth at the rule's rate
    reply.trickle_bytes = c.bytes;
    reply.trickle_interval = 50ms;
    serve(kFilePath, reply);
    auto limits = fast();
    limits.chunk_timeout = 400ms;  // 200 bytes a second over 400 ms: 80 bytes a span
    limits.low_speed_limit = 200;
    // Refused, unlike Failed, can only come after a complete download, so it proves the faster
    // body was read to its end.
    EXPECT_EQ(run(answer(), limits), c.outcome);
    EXPECT_TRUE(update_folders().empty());
    EXPECT_EQ(read_all(m_appimage), "old launcher");
  }
}

// The bounds players get, from both sides: the installer's body is held to the
// downloads' low-speed rule (a line they get through brings it, a trickle below
// it ends) over spans of the chunk wait, and a stall or a trickle ends within ten
// minutes.
TEST(UpdateLimits, AnInstallerBodyIsHeldToTheDownloadsRuleAndAStallEndsWithinTenMinutes) {
  // Taken as constructed, because fast() replaces these very waits in the other tests.
  const qh_selfupdate::UpdateLimits limits;
  EXPECT_EQ(limits.low_speed_limit, qh_net::download::kLowSpeedLimit);
  // A span shorter than the one downloads use would judge a slow line on a smaller sample than the
  // rule intends.
  EXPECT_GE(limits.chunk_timeout, qh_net::download::kLowSpeedTime);
  EXPECT_LE(limits.chunk_timeout, 10min);
  EXPECT_GE(limits.head_timeout, 30s);
  EXPECT_LE(limits.head_timeout, 10min);
}

// An installer body that goes past its bound (the announced length, else the
// configured most) ends the download at once; the update folder goes with it.
TEST_F(SelfUpdate, AnInstallerBodyPastItsBoundIsRefused) {
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t max_bytes;
    std::string text;
  };
  Reply announced = Reply::text(200, m_new_bytes);
  const std::uint64_t size = m_new_bytes.size();
  // 1u << 20 is the 1048576 in the first text. That text stops before the received count, which
  // depends on how much had arrived when the download ended. In the second row the limit is one
  // byte below the announced size, so both numbers are known.
  const Case cases[] = {
      {"endless body without a length", Reply::endless_chunked(), 1u << 20,
       "Downloaded file size mismatch: expected 1048576, got "},
      {"announced length past the most", announced, size - 1,
       "Downloaded file size mismatch: expected " + std::to_string(size - 1) + ", got " + std::to_string(size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    serve(kFilePath, c.reply);
    auto limits = fast();
    // The limit is set for each row, since it is what the body is meant to exceed.
    limits.max_bytes = c.max_bytes;
    const UpdateOutcome outcome = run(answer(), limits);
    const auto* failure = std::get_if<UpdateOutcome::Failed>(&outcome.value);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text.starts_with(c.text)) << failure->text;
    EXPECT_TRUE(update_folders().empty());
    EXPECT_EQ(read_all(m_appimage), "old launcher");
  }
}

// With a folder where the AppImage should be, the runner fails after the
// download and the update folder stays: the installer's name can be seen.
TEST_F(SelfUpdate, TheInstallerIsSavedUnderTheAnswersSafeName) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::string file;
  };
  // A usable header name is reduced to its last part; with no header, an unsafe name or bytes
  // outside ASCII, the platform's default name is used. The extended form is not decoded and just
  // loses its quotes.
  const Case cases[] = {
      {"none", std::nullopt, "Quendarholm-Launcher.AppImage"},
      {"quoted with a path", R"(attachment; filename="..\..\Setup.AppImage")", "Setup.AppImage"},
      {"two dots", R"(attachment; filename="..")", "Quendarholm-Launcher.AppImage"},
      {"extended", R"(attachment; filename*=UTF-8''New%20One.AppImage)", "UTF-8New%20One.AppImage"},
      {"non-ASCII", "attachment; filename=\"\xD0\x9D\xD0\xBE\xD0\xB2.AppImage\"", "Quendarholm-Launcher.AppImage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fs::remove(m_appimage);
    // A folder cannot be overwritten by a file, so the replacement fails even though the download
    // and all its checks succeed.
    fs::create_directories(m_appimage);
    Reply reply = Reply::text(200, m_new_bytes);
    // The first row sends no header at all, which is not the same as an empty one.
    if (c.header) reply.headers.emplace_back("Content-Disposition", *c.header);
    serve(kFilePath, reply);
    const UpdateOutcome outcome = run(answer());
    const auto* f = std::get_if<UpdateOutcome::Failed>(&outcome.value);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->text.starts_with("Не удалось заменить " + m_appimage.string() + ": ")) << f->text;
    const auto folders = update_folders();
    // Asserted because the next check indexes the list; a second folder would mean one was left
    // from another row.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(read_all(folders[0] / c.file), m_new_bytes);
    EXPECT_EQ(app_folder_entries(), std::vector<fs::path>{"Launcher.AppImage"});  // the copy is gone
  }
}

// The update folder's name can be predicted from the clock, so this test occupies the first two
// candidates, one with a real folder and one with a link that leads elsewhere. The update must
// pass over both and make a new folder of its own.
TEST_F(SelfUpdate, NamesTakenBeforehandAreNeverUsed) {
  const fs::path planted_dir = m_temp / "quendarholm-launcher-update-1000";
  const fs::path planted_link = m_temp / "quendarholm-launcher-update-1001";
  const fs::path outside = m_root / "outside";
  write_file(planted_dir / "keep", "keep");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, planted_link);
  fs::remove(m_appimage);
  fs::create_directories(m_appimage);  // the runner fails, so the folder used stays to be seen
  auto limits = fast();
  // With the clock fixed at 1000, the names tried are 1000, 1001 and then 1002, the first free
  // one.
  limits.millis = [] { return std::uint64_t{1000}; };

  const UpdateOutcome outcome = run(answer(), limits);

  ASSERT_TRUE(std::holds_alternative<UpdateOutcome::Failed>(outcome.value));
  const fs::path used = m_temp / "quendarholm-launcher-update-1002";
  EXPECT_EQ(read_all(used / "Quendarholm-Launcher.AppImage"), m_new_bytes);
  // Only the owner may enter the folder, so other users cannot swap the installer inside it.
  EXPECT_EQ(fs::status(used).permissions(), fs::perms::owner_all);
  // An empty target shows that nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_symlink(planted_link));
  EXPECT_EQ(read_all(planted_dir / "keep"), "keep");
  // The planted folder still has its one file, so nothing was added beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(planted_dir), fs::directory_iterator()), 1);
}

TEST(Installers, WritePermissionAndAppImagePath) {
  const qh_testkit::ScratchDir scratch("qh-installers");
  const fs::path root = scratch.path();
  EXPECT_TRUE(qh_selfupdate::check_write_permission(root));
  EXPECT_TRUE(fs::is_empty(root));  // the probe is gone
  write_file(root / "file", "x");
  // A plain file given as the folder cannot hold a probe, and this holds even for a privileged
  // user.
  const auto refused = qh_selfupdate::check_write_permission(root / "file");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Нет прав на запись в " + (root / "file").string() + ": ")) << refused.error();

  fs::create_directory_symlink(root, root / "link");
  {
    // The variable's scope ends with the block, so the next case starts from the original
    // environment.
    ScopedEnv appimage("APPIMAGE", (root / "link" / "file").string());
    // A link on the way is resolved, so the replacement works on the real file. The scratch folder
    // may itself lie behind a link, hence canonical on the expected side.
    EXPECT_EQ(qh_selfupdate::appimage_path(), fs::canonical(root) / "file");
  }
  {
    ScopedEnv appimage("APPIMAGE", (root / "missing").string());
    // A path that does not exist cannot be resolved and comes back unchanged.
    EXPECT_EQ(qh_selfupdate::appimage_path(), root / "missing");
  }
  // An empty or relative value counts as not running from an AppImage.
  for (const char* none : {"", "relative/x.AppImage"}) {
    ScopedEnv appimage("APPIMAGE", none);
    EXPECT_EQ(qh_selfupdate::appimage_path(), std::nullopt);
  }
  {
    ScopedEnv appimage("APPIMAGE", std::nullopt);
    EXPECT_EQ(qh_selfupdate::check_update_target(qh_selfupdate::Platform::Linux),
              (qh_selfupdate::TargetCheck{qh_selfupdate::TargetCheck::Refusal{
                  "Обновление недоступно: лаунчер запущен не из AppImage"}}));
    // run_update looks at the variable itself and refuses with the same text, even if
    // check_update_target was not called first.
    const auto ran = qh_selfupdate::run_update(root / "file", root, qh_selfupdate::Platform::Linux);
    EXPECT_EQ(ran, std::unexpected(std::string("Обновление недоступно: лаунчер запущен не из AppImage")));
  }
}

// The update needs only that a file can be made beside the AppImage: a probe
// the system will not let go of stays there, and the check passes.
TEST(Installers, TheWriteProbeIsNamedByTheTimeAndMayStay) {
  const qh_testkit::ScratchDir scratch("qh-installers");
  // Read before and after the check, the clock gives the range in which the number in the probe's
  // name must lie.
  const std::uint64_t before = qh_selfupdate::unix_millis();
  // The check's result is turned into text here; the outer result says only whether removals could
  // be refused at all.
  const auto said = qh_testkit::with_removal_refused([&] {
    const auto checked = qh_selfupdate::check_write_permission(scratch.path());
    return checked ? std::string("ok") : checked.error();
  });
  const std::uint64_t after = qh_selfupdate::unix_millis();
  // Where refusing a removal cannot be arranged, there is nothing to test, so the test is skipped
  // and not failed.
  if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
  EXPECT_EQ(*said, "ok");

  const std::vector<fs::path> left(fs::directory_iterator(scratch.path()), fs::directory_iterator{});
  // Exactly the probe is left, because its removal was refused.
  ASSERT_EQ(left.size(), 1u);
  const std::string name = left[0].filename().string();
  const std::string prefix = ".quendarholm-update-probe-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  const std::string digits = name.substr(prefix.size());
  // Checked before stoull, which would throw on no digits and would quietly accept a number
  // followed by other characters.
  ASSERT_TRUE(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) << name;
  EXPECT_GE(std::stoull(digits), before);
  EXPECT_LE(std::stoull(digits), after);
  EXPECT_EQ(fs::file_size(left[0]), 0u);  // made and closed, nothing written
}

}  // namespace

}  // namespace QH_TEST_FILE
