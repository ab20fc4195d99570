/*
 * Runs whole sign-ins against a local chain of services, mostly with a scripted browser program.
 * The fixture tells that program what to do through environment variables, so a test picks its
 * scenario before it calls sign_in(). sign_in() blocks until authenticate ends; the browser then
 * leaves a JSON record of the address it was given and the answers it got. Tests compare that
 * record with the requests the chain saw, the captured log and the stored accounts. Each sign_in()
 * deletes the previous record first, so browser_record() belongs after it.
 */
#include <qh_auth/sign_in.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qh_auth/profile.hpp>
#include <qh_auth/service.hpp>

#include "chain_support.hpp"
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

namespace service = qh_auth::service;
namespace store = qh_auth::store;
using namespace std::chrono_literals;
using qh_auth::AuthError;
using qh_auth::AuthErrorKind;
using qh_log::Level;
using qh_auth::testing::read_file;
using qh_testkit::ChainStep;
using store::Json;

// True just for ECONNREFUSED, the answer of a loopback port without a listener. Any other failure,
// including a socket that could not be made, gives false and so fails the expectation.
bool port_refuses(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // errno is read within the same expression, before close() can change it.
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Walks PATH entry by entry: "/a:/b" tries /a/program, then /b/program. An unset PATH counts as
// empty and finds nothing.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // For the last entry colon is npos, and substr(0, npos) takes all that is left; the loop then
    // breaks below. An empty entry between colons leaves the bare program name, looked up in the
    // current folder.
    const std::filesystem::path dir = rest.substr(0, colon);
    if (::access((dir / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

// Sets up the chain, the log capture and the browser's environment for one test. The variables
// belong to the whole process and stay set afterwards, but the constructor sets all four again, so
// a BROWSER changed by one test does not reach the next.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    m_record = m.m_dir.path() / "browser.json";
    ::setenv("BROWSER", QH_STAND_IN_BROWSER, 1);
    ::setenv("QH_BROWSER_CA", m.ca_file().c_str(), 1);
    ::setenv("QH_BROWSER_RECORD", m_record.c_str(), 1);
    // The default scenario; a test that needs another calls scenario() before sign_in().
    scenario("follow");
    m_limits.drain_time = 200ms;
  }

  void scenario(const char* name) { ::setenv("QH_BROWSER_SCENARIO", name, 1); }

  std::expected<Json, qh_auth::AuthError> sign_in(service::BrowserOpener opener = service::system_browser_opener()) {
    // A record left by an earlier sign-in would make browser_record() return at once with old
    // data.
    std::filesystem::remove(m_record);
    return m.m_rt.block_on(service::authenticate(m.m_store, std::move(opener), m_limits));
  }

  // What the browser wrote once it was done.
  Json browser_record() {
    // Generous: a busy machine may take long to run the browser to its end.
    for (int i = 0; i < 1200 && !std::filesystem::exists(m_record); ++i) std::this_thread::sleep_for(50ms);
    // The wait above ends after 1200 steps of 50 ms, which is 60 s. Parsing runs without
    // exceptions, so a broken record fails the expectation with a clear message, and the caller
    // gets an empty object.
    const Json record = Json::parse(read_file(m_record), nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << "the browser left no record";
    return record.is_discarded() ? Json::object() : record;
  }

  // Puts Alex in the store first, so tests can see that other accounts survive. The log is cleared
  // because some tests compare it as a whole.
  void seed_other_account() {
    ASSERT_TRUE(store::save_auth_store(m.m_store, Json{{"Alex", Json{{"microsoftAccessToken", "x"}}}}));
    m_log.clear();
  }

  [[nodiscard]] std::string store_bytes() const { return read_file(m.m_store.file); }

  qh_auth::testing::ChainStand m;
  qh_auth::testing::LogCapture m_log;
  service::ListenerLimits m_limits;
  std::filesystem::path m_record;
};

TEST_F(SignInTest, BrowserComesBackAndTheAccountIsStored) {
  seed_other_account();
  auto profile = sign_in();
  ASSERT_TRUE(profile) << profile.error() << "\n" << m_log.text();
  EXPECT_EQ((*profile)["name"], "Steve");
  EXPECT_EQ(service::parse_profile(*profile).skins.at(0).state, "ACTIVE");
  // The streamed part is evaluated just when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(m.m_chain.refusals().empty()) << m.m_chain.refusals().front();

  // The authorisation address, exactly.
  const Json record = browser_record();
  // A named string, because the match results below hold iterators into it.
  const std::string address = record["address"];
  // The whole address has to match. Group 1 is the port of the local listener, group 2 the state
  // of 32 lowercase hex digits.
  const std::regex form("^" + m.m_store.chain.authorize_address +
                        R"(/oauth20_authorize\.srf\?client_id=)" + m.m_store.chain.client_id +
                        R"(&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A(\d+))"
                        R"(&scope=XboxLive\.signin\+offline_access&state=([0-9a-f]{32})&prompt=select_account$)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(address, parts, form)) << address;
  const std::string port = parts[1];
  const std::string state = parts[2];

  // The browser got the success page; the code went to Microsoft with the same redirect.
  ASSERT_EQ(record["exchanges"].size(), 1u);
  EXPECT_EQ(record["exchanges"][0]["status"], 200);
  EXPECT_EQ(record["exchanges"][0]["body"], service::success_page());
  const auto token_requests = m.m_chain.requests(ChainStep::Token);
  ASSERT_EQ(token_requests.size(), 1u);
  // OAuth wants the redirect address of the token request to equal the one of the authorisation
  // request, so the port must be the one captured above.
  EXPECT_TRUE(token_requests[0].body.ends_with("&redirect_uri=http%3A%2F%2Flocalhost%3A" + port));
  // The sign-in has returned, so its listener must be gone.
  EXPECT_TRUE(port_refuses(static_cast<std::uint16_t>(std::stoi(port))));

  // The new account follows the one that was there.
  const Json accounts = store::load_auth_store(m.m_store, store::LockHeld::No);
  // Asserted before the lookup of Steve: operator[] on a const object has no defined result for a
  // missing name.
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts.begin().key(), "Alex");
  const Json& steve = accounts["Steve"];
  EXPECT_TRUE(steve["microsoftAccessToken"].get<std::string>().starts_with("ms-at-"));
  EXPECT_TRUE(steve["microsoftRefreshToken"].get<std::string>().starts_with("ms-rt-"));
  EXPECT_TRUE(steve["minecraftAccessToken"].get<std::string>().starts_with("mc-at-"));
  EXPECT_TRUE(steve["expiresAt"].is_number_integer());
  EXPECT_EQ(steve["profile"], *profile);

  // The log tells what happened and holds no token, code or state.
  const std::string log = m_log.text();
  // Compared as a whole, so an added log line fails here even if it holds no secret.
  EXPECT_EQ(log,
            "[INFO] [MicrosoftAuth] authenticate() called\n"
            "[INFO] [MicrosoftAuth] Auth data saved (encrypted at rest) for user: Steve\n"
            "[INFO] [MicrosoftAuth] Token exchange result: true OK\n");
  // The state is known in full; the code and the tokens are searched by the prefixes the chain
  // gives them.
  for (const std::string& secret : {state, std::string("M.C-code-"), std::string("ms-at-"), std::string("mc-at-")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The browser inherited no socket of ours.
  for (const auto& fd : record["descriptors"]) EXPECT_EQ(fd.get<std::string>().find("socket:"), std::string::npos) << fd;

  // A second sign-in: a new state, the record replaced in place.
  const std::string first_token = steve["minecraftAccessToken"];
  ASSERT_TRUE(sign_in());
  // Makes the next check meaningful: a state is present, so not finding the old one means it has
  // changed.
  EXPECT_NE(browser_record()["address"].get<std::string>().find("&state="), std::string::npos);
  EXPECT_EQ(browser_record()["address"].get<std::string>().find(state), std::string::npos);
  const Json after = store::load_auth_store(m.m_store, store::LockHeld::No);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.begin().key(), "Alex");
  EXPECT_NE(after["Steve"]["minecraftAccessToken"], first_token);
}

TEST_F(SignInTest, RefusedOrBrokenSignInsLeaveTheStoreAsItWas) {
  const std::string mismatch = "Ошибка безопасности авторизации (несовпадение state)";
  // The first three cases stop before the token step: either the browser alters its callback or
  // the chain itself denies. The last fails after the token request, so it shows that a
  // half-finished chain stores nothing either.
  const struct {
    const char* name;
    const char* scenario;
    bool chain_denies;
    bool xbox_live_fails;
    AuthErrorKind kind;
    std::string text;
    std::string error_line;
    bool token_requested;
  } cases[] = {
      {"wrong state", "wrong-state", false, false, AuthErrorKind::StateMismatch, mismatch,
       "[MicrosoftAuth] OAuth state mismatch — возможная CSRF-атака, отклоняем", false},
      {"browser reports access_denied", "access-denied", false, false, AuthErrorKind::Denied, "access_denied",
       "[MicrosoftAuth] OAuth error: access_denied", false},
      {"sign-in page refuses", "follow", true, false, AuthErrorKind::Denied, "access_denied",
       "[MicrosoftAuth] OAuth error: access_denied", false},
      {"xbox live fails", "follow", false, true, AuthErrorKind::Service, "Ошибка получения XBL токена: 503\nОтвет: down",
       "", true},
  };
  seed_other_account();
  const std::string before = store_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The chain is shared by all cases; without these resets the requests and the 503 answer of
    // one case would carry over to the next.
    m.m_chain.clear_log();
    m.m_chain.clear_overrides();
    m_log.clear();
    scenario(c.scenario);
    // A fresh script for each case also switches off a denial set by the one before.
    qh_testkit::ChainScript script;
    script.deny_authorization = c.chain_denies;
    m.m_chain.set_script(script);
    // Status and body both come back in the expected error text: "503" and "down".
    if (c.xbox_live_fails) m.m_chain.override_step(ChainStep::XboxLive, qh_testkit::Reply::text(503, "down"));

    auto profile = sign_in();
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), (AuthError{c.kind, c.text}));
    // An empty error_line means that no line at error level is expected.
    EXPECT_EQ(m_log.messages(Level::Error), c.error_line.empty() ? std::vector<std::string>{}
                                                                     : std::vector<std::string>{c.error_line});
    EXPECT_EQ(m.m_chain.requests(ChainStep::Token).size(), c.token_requested ? 1u : 0u);
    // Comparing bytes also catches a save of unchanged accounts, since each encryption draws a new
    // nonce. The record is then awaited so that this browser is done before the next case starts.
    EXPECT_EQ(store_bytes(), before);
    (void)browser_record();
  }
}

// Odd requests around the callback must neither end the sign-in nor spoil it: each scenario still
// finishes with the success page as the answer to the browser's last exchange.
TEST_F(SignInTest, HostileBrowsersStillSignIn) {
  for (const char* name : {"favicon-first", "second-request", "trickle", "huge-line"}) {
    SCOPED_TRACE(name);
    scenario(name);
    auto profile = sign_in();
    ASSERT_TRUE(profile) << profile.error();
    const Json record = browser_record();
    const Json& last = record["exchanges"].back();
    EXPECT_EQ(last["label"], "callback");
    EXPECT_EQ(last["body"], service::success_page());
    if (std::string(name) == "favicon-first") {
      // The stray request is refused with 400 and the listener goes on waiting for the callback.
      EXPECT_EQ(record["exchanges"][0]["status"], 400);
    }
    if (std::string(name) == "second-request") {
      // Once the callback is answered, a further request from the browser finds no listener.
      EXPECT_EQ(record["refused_after"], true);
      EXPECT_EQ(last["body"].get<std::string>().find("HTTP/1.1"), std::string::npos);  // one answer only
    }
  }
}

// The flag is set only once the browser holds its connection open, which a
// busy machine may take seconds to reach; the sign-in then ends as cancelled
// and ends that connection, which the browser sees before its own wait of 60 s
// runs out.
TEST_F(SignInTest, CancelWhileTheBrowserHoldsASilentConnection) {
  scenario("silent");
  // The browser creates this file once it holds its connection; a leftover would set off the
  // cancellation too early.
  const std::filesystem::path held = m_record.string() + ".held";
  std::filesystem::remove(held);
  m.m_store.cancel_flag->store(true);  // left from an earlier sign-in: cleared at the start
  m.m_store.callback_timeout = 120s;    // no time-out comes before the cancellation
  std::atomic<bool> was_held = false;
  // sign_in() blocks this thread, so the cancellation comes from another. The flag's pointer is
  // copied and leads to the same flag; was_held is a reference and is read after join().
  std::thread canceller([&was_held, held, flag = m.m_store.cancel_flag] {
    // Shorter than the callback time-out of 120 s: if the browser never connects, the flag is
    // still set and the test ends with its own message.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    was_held = std::filesystem::exists(held);
    flag->store(true);
  });
  auto profile = sign_in();
  // Joined before the first ASSERT, because returning with a joinable thread would terminate the
  // whole test program.
  canceller.join();
  ASSERT_TRUE(was_held) << "the browser never held a connection open";
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), (AuthError{AuthErrorKind::Cancelled, "Cancelled"}));
  const Json record = browser_record();
  // Closed, or reset when the listener went before taking it in; never left
  // to the browser's own time-out.
  const std::string end = record.value("silent_end", "");
  EXPECT_TRUE(end == "closed" || end == "reset") << record.dump();
  // Cancelled before a code arrived, so nothing was exchanged.
  EXPECT_TRUE(m.m_chain.requests(ChainStep::Token).empty());
}

TEST_F(SignInTest, NoCallbackWithinTheLimit) {
  // In this scenario no callback arrives, so the 300 ms below are what ends the sign-in.
  scenario("nothing");
  m.m_store.callback_timeout = 300ms;
  auto profile = sign_in();
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), (AuthError{AuthErrorKind::TimedOut, "Timeout waiting for OAuth callback"}));
}

TEST_F(SignInTest, FailingOpenerLeavesNoPortOpen) {
  ::setenv("BROWSER", (m.m_dir.path() / "no-such-browser").c_str(), 1);
  std::string opened;
  // Notes the address, then passes it to the system opener, which fails on the missing program.
  // The address is the test's way to learn which port the listener had taken.
  auto profile = sign_in([&opened](const std::string& address) {
    opened = address;
    return service::system_browser_opener()(address);
  });
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), (AuthError{AuthErrorKind::Browser, "error spawning command(s) '" +
                                                   (m.m_dir.path() / "no-such-browser").string() + "'"}));
  // "localhost%3A" has 12 characters, so at points to the first digit of the port; the digits end
  // at the next '&'. From "localhost%3A40123&scope" the port is 40123.
  const auto at = opened.find("localhost%3A") + 12;
  const int port = std::stoi(opened.substr(at, opened.find('&', at) - at));
  // The listener was open before the opener ran, so an opener error has to close it as well.
  EXPECT_TRUE(port_refuses(static_cast<std::uint16_t>(port)));
}

// The same sign-in with chromium, started through a wrapper script. It is skipped where chromium
// is not on PATH.
TEST_F(SignInTest, RealBrowser) {
  if (!on_path("chromium")) QH_SKIP_FOR_ENVIRONMENT() << "chromium is not installed; the real-browser sign-in is skipped";
  ::setenv("BROWSER", QH_CHROMIUM_WRAPPER, 1);
  m.m_store.callback_timeout = 25s;
  auto profile = sign_in();
  ASSERT_TRUE(profile) << profile.error() << "\n" << m_log.text();
  EXPECT_EQ((*profile)["name"], "Steve");
  // Waits up to 200 times 50 ms, 10 s. The record is searched as text here and not parsed as JSON,
  // so browser_record() is not used.
  for (int i = 0; i < 200 && !std::filesystem::exists(m_record); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(read_file(m_record).find("✓ Авторизация успешна!"), std::string::npos) << read_file(m_record);
  EXPECT_TRUE(store::load_auth_store(m.m_store, store::LockHeld::No).contains("Steve"));
}

}  // namespace

}  // namespace QH_TEST_FILE
