#include "qh_testkit/demo_service.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <qh_core/config.hpp>
#include <qh_core/demo_config.hpp>

#include "qh_testkit/demo_driver.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only provides the scratch folder and two file helpers; each test starts its own service, because
// the way it starts is what is tested.
class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }

  // Reads the bytes unchanged. A file that cannot be opened gives an empty string, which the JSON
  // parser then rejects.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Uses lstat so that a link is judged itself and not its target. The mask keeps the set-id and
  // sticky bits, so 01700 would not pass for 0700. If lstat fails, the zeroed struct gives 0,
  // which no test expects.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  qh_testkit::ScratchDir m_scratch{"qh-demo-service"};
  // Depends on m_scratch being declared, and so initialised, before it.
  fs::path m_root = m_scratch.path();
};

TEST_F(DemoServiceTest, FirstStartMakesAPrivateFolderAndLaterStartsReuseItsKeys) {
  const fs::path dir = m_root / "service";
  nlohmann::json first;
  std::vector<std::string> first_servers;
  {
    // The inner block ends this service before the second start, which needs the same ports. What
    // is to be compared is copied out first.
    auto service = qh_testkit::DemoService::start({.dir = dir});
    ASSERT_TRUE(service) << service.error();
    first = nlohmann::json::parse(read((*service)->config_path()));
    first_servers = (*service)->server_addresses();
  }
  EXPECT_EQ(mode(dir), 0700u);
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    // Nothing but plain files is expected, so a subfolder or a link in the service's folder fails
    // here.
    EXPECT_TRUE(entry.is_regular_file());
    EXPECT_EQ(mode(entry.path()), 0600u);
  }
  auto again = qh_testkit::DemoService::start({.dir = dir});
  ASSERT_TRUE(again) << again.error();
  const auto second = nlohmann::json::parse(read((*again)->config_path()));
  // A launcher set up with the first configuration keeps working only if the key and the pin are
  // the same after a restart.
  EXPECT_EQ(second["signingPublicKey"], first["signingPublicKey"]);
  EXPECT_EQ(second["certPin"], first["certPin"]);
  // The ports of the first start are kept: the files and the game servers
  // (whose address a launcher caches) keep their addresses.
  EXPECT_EQ(second["apiBaseUrl"], first["apiBaseUrl"]);
  EXPECT_EQ((*again)->server_addresses(), first_servers);
  EXPECT_EQ(second["defaultServer"], first["defaultServer"]);
}

// A listening socket on 127.0.0.1:port (-1 when the port cannot be had).
int listen_on(std::uint16_t port) {
  // For port 0 the kernel picks a free port, which the browser test reads back with getsockname.
  // The caller closes the descriptor.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes each of the three stored ports in turn and holds it during one start. The refusal must
// name the port and the file that stores it, so the user can free the one or change the other.
TEST_F(DemoServiceTest, AKeptPortThatAnotherProgramHoldsIsNamedAndTheNextStartTakesItAgain) {
  const fs::path dir = m_root / "service";
  std::vector<std::string> servers;
  std::string api;
  {
    auto service = qh_testkit::DemoService::start({.dir = dir});
    ASSERT_TRUE(service) << service.error();
    servers = (*service)->server_addresses();
    api = (*service)->api_base_url();
  }
  const auto port_of = [](const std::string& address) {
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  };
  for (const std::string& taken : {api, servers[0], servers[1]}) {
    SCOPED_TRACE(taken);
    const int holder = listen_on(port_of(taken));
    ASSERT_GE(holder, 0);
    // The port is given back right after this call and before any assertion, so a failing check
    // cannot leave it taken for the next round.
    auto refused = qh_testkit::DemoService::start({.dir = dir});
    ::close(holder);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("127.0.0.1:" + std::to_string(port_of(taken))), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find((dir / "ports.json").string()), std::string::npos) << refused.error();
  }
  auto again = qh_testkit::DemoService::start({.dir = dir});
  ASSERT_TRUE(again) << again.error();
  // Had one of the refused starts stored new ports, the addresses would differ now.
  EXPECT_EQ((*again)->server_addresses(), servers);
  EXPECT_EQ((*again)->api_base_url(), api);
}

TEST_F(DemoServiceTest, ARelativeFolderIsTakenFromTheCurrentFolderAndItsConfigurationIsAccepted) {
  // The current folder belongs to the whole process. It is put back before the first assertion,
  // since a failing ASSERT leaves the test at once and the tests after it would run in the wrong
  // folder.
  const fs::path before = fs::current_path();
  fs::current_path(m_root);
  auto service = qh_testkit::DemoService::start({.dir = "relative/service/"});
  fs::current_path(before);
  ASSERT_TRUE(service) << service.error();
  // The folder was given as relative and with a trailing slash, yet the path comes out absolute
  // and still holds after the current folder has changed back.
  EXPECT_EQ((*service)->config_path(), m_root / "relative" / "service" / "demo-config.json");
  qh_core::CoreConfig config;
  const auto applied = qh_core::demo::apply_demo_config(config, (*service)->config_path());
  EXPECT_TRUE(applied) << (applied ? "" : applied.error());
  // at() throws on an empty list, which the test framework reports as a failure; [] would be
  // undefined behaviour.
  EXPECT_EQ(config.extra_root_certificates.at(0), m_root / "relative" / "service" / "demo-ca.pem");
}

TEST_F(DemoServiceTest, AFolderOthersCouldChangeIsRefused) {
  fs::create_directory(m_root / "open");
  // Set in a separate step because the mode given at creation is cut down by the umask, and the
  // folder might then not be open at all.
  fs::permissions(m_root / "open", fs::perms::all, fs::perm_options::replace);
  fs::create_directory(m_root / "real", m_root);
  // The target itself is private, so the link is the only thing left to refuse in the second case.
  fs::permissions(m_root / "real", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(m_root / "real", m_root / "link");
  const struct {
    const char* dir;
    const char* error;
  } cases[] = {{"open", "open to others"}, {"link", "is a link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto service = qh_testkit::DemoService::start({.dir = m_root / c.dir});
    ASSERT_FALSE(service);
    EXPECT_NE(service.error().find(c.error), std::string::npos) << service.error();
  }
  // The refusal has to come before anything is written, or files would have appeared behind the
  // link.
  EXPECT_TRUE(fs::is_empty(m_root / "real"));
}

TEST_F(DemoServiceTest, AStoredKeyOfAnotherUserOrALinkIsRefused) {
  const fs::path dir = m_root / "service";
  { ASSERT_TRUE(qh_testkit::DemoService::start({.dir = dir})); }
  // The key stays intact under another name and the link leads to it. Its content would still
  // load, so the refusal can only come from the link.
  fs::rename(dir / "demo-signing-key.pem", dir / "moved.pem");
  fs::create_symlink(dir / "moved.pem", dir / "demo-signing-key.pem");
  auto service = qh_testkit::DemoService::start({.dir = dir});
  ASSERT_FALSE(service);
  EXPECT_NE(service.error().find("is a link"), std::string::npos) << service.error();
}

// One plain HTTP/1.1 request to 127.0.0.1:port (a POST with an empty form);
// the whole answer.
std::string plain_request(std::uint16_t port, const std::string& method, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without a connection the answer is empty, and the callers' starts_with checks then fail.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  // "Connection: close" makes the server end the connection after its answer. The read loop below
  // relies on that, as it reads until the end and does not look at a length.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // The explicit length of 0 tells the server that no body follows, so it does not wait for one.
  if (method == "POST") request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n";
  request += "\r\n";
  (void)!::write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// Moves on by one character after each match, so overlapping matches count as well: "aa" is found
// twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The demo's sign-in page on plain http, and the launcher's authorisation
// request for it.
class SignInPageTest : public DemoServiceTest {
 protected:
  void SetUp() override {
    auto service = qh_testkit::DemoService::start({.dir = m_root / "service"});
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
    const auto config = nlohmann::json::parse(read(m_service->config_path()));
    const std::string page = config["microsoftSignIn"]["authorizeAddress"];
    ASSERT_TRUE(page.starts_with("http://127.0.0.1:")) << page;
    // The number after the last colon; stoi ignores a path that follows it. The port comes from
    // the configuration because the service chooses it.
    m_port = static_cast<std::uint16_t>(std::stoi(page.substr(page.rfind(':') + 1)));
    m_client_id = config["microsoftSignIn"]["clientId"];
  }

  // The address the launcher opens, with these redirect_uri and state pieces.
  std::string target(const std::string& redirect_piece, const std::string& state_piece) const {
    // Each piece is a whole "&name=value" text and not just a value, so a test can leave a
    // parameter out with an empty string or give it twice.
    return "/oauth20_authorize.srf?client_id=" + m_client_id + "&response_type=code" + redirect_piece +
           "&scope=XboxLive.signin+offline_access" + state_piece + "&prompt=select_account";
  }

  std::unique_ptr<qh_testkit::DemoService> m_service;
  std::uint16_t m_port = 0;
  std::string m_client_id;
  // 32 lower-case hex digits, the only form of state the page accepts.
  const std::string m_state = "0123456789abcdef0123456789abcdef";
};

// Follows the page as a browser would: open it, take the address out of its form, post to that
// address. The redirect's target is only compared, as nothing listens on port 4321 here.
TEST_F(SignInPageTest, ThePageHasOneButtonWhosePressSendsTheBrowserBackToTheLauncherWithACode) {
  const std::string address = target("&redirect_uri=http%3A%2F%2Flocalhost%3A4321", "&state=" + m_state);
  const std::string page = plain_request(m_port, "GET", address);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("Войти как DemoPlayer"), std::string::npos) << page;
  EXPECT_EQ(count_of(page, "<form"), 1u) << page;
  EXPECT_EQ(count_of(page, "<button"), 1u) << page;
  // The form posts the address it was opened with, state and all (HTML-escaped).
  const auto action_at = page.find("action=\"");
  ASSERT_NE(action_at, std::string::npos) << page;
  // action=" is 8 characters long, so the value starts 8 after the match and runs to the next
  // quote.
  std::string action = page.substr(action_at + 8, page.find('"', action_at + 8) - action_at - 8);
  // Undoes the escaping one "&amp;" at a time, as a browser does before it sends the form. Each
  // replacement shortens the text by four characters, so the loop ends.
  for (std::size_t at; (at = action.find("&amp;")) != std::string::npos;) action.replace(at, 5, "&");
  EXPECT_EQ(action, address);
  EXPECT_NE(page.find("<form method=\"post\""), std::string::npos) << page;
  // Showing the page issues no code.
  EXPECT_TRUE(m_service->sign_in_requests(qh_testkit::ChainStep::Authorize).empty());

  const std::string pressed = plain_request(m_port, "POST", action);
  EXPECT_TRUE(pressed.starts_with("HTTP/1.1 303")) << pressed;
  EXPECT_NE(pressed.find("\r\nLocation: http://localhost:4321/?code="), std::string::npos) << pressed;
  // The line end is part of the search: the state must come last in the address and arrive
  // unchanged, with nothing after it.
  EXPECT_NE(pressed.find("&state=" + m_state + "\r\n"), std::string::npos) << pressed;
  EXPECT_EQ(m_service->sign_in_requests(qh_testkit::ChainStep::Authorize).size(), 1u);
  // The message is only evaluated when the check fails, and then the list has a first element to
  // show.
  EXPECT_TRUE(m_service->sign_in_refusals().empty()) << m_service->sign_in_refusals().front();

  // The second path begins like the right one but goes on after it, so a mere comparison of the
  // beginning would let it through.
  for (const char* other : {"/other", "/oauth20_authorize.srf/more?state=x"}) {
    SCOPED_TRACE(other);
    EXPECT_TRUE(plain_request(m_port, "GET", other).starts_with("HTTP/1.1 404"));
  }
  // The address is the right one, so this answer is about the method alone.
  EXPECT_TRUE(plain_request(m_port, "PUT", address).starts_with("HTTP/1.1 405"));
}

TEST_F(SignInPageTest, ARedirectOtherThanTheLaunchersCallbackOrABadStateIsRefusedBeforeACodeIsIssued) {
  const std::string good_redirect = "&redirect_uri=http%3A%2F%2Flocalhost%3A4321";
  const std::string good_state = "&state=" + m_state;
  const struct {
    const char* name;
    std::string redirect;
    std::string state;
  } cases[] = {
      {"foreign site", "&redirect_uri=https%3A%2F%2Fevil.test%2Fcatch", good_state},
      {"foreign site after the port", "&redirect_uri=http%3A%2F%2Flocalhost%3A4321%40evil.test", good_state},
      {"foreign host with the same start", "&redirect_uri=http%3A%2F%2Flocalhost%3A4321.evil.test", good_state},
      {"a path after the port", "&redirect_uri=http%3A%2F%2Flocalhost%3A4321%2Fother", good_state},
      {"https", "&redirect_uri=https%3A%2F%2Flocalhost%3A4321", good_state},
      {"no port", "&redirect_uri=http%3A%2F%2Flocalhost%3A", good_state},
      {"port out of range", "&redirect_uri=http%3A%2F%2Flocalhost%3A99999", good_state},
      {"no redirect", "", good_state},
      {"a second redirect", good_redirect + "&redirect_uri=https%3A%2F%2Fevil.test", good_state},
      {"short state", good_redirect, "&state=0123"},
      {"upper-case state", good_redirect, "&state=0123456789ABCDEF0123456789ABCDEF"},
      {"markup in the state", good_redirect, "&state=%22%3E%3Cscript%3E0123456789abcdef0123456789ab"},
      {"no state", good_redirect, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both methods have to check for themselves: a POST can be sent without the page ever having
    // been shown.
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      const std::string answer = plain_request(m_port, method, target(c.redirect, c.state));
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
      EXPECT_EQ(answer.find("Location:"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("<form"), std::string::npos) << answer;
    }
  }
  EXPECT_TRUE(m_service->sign_in_requests(qh_testkit::ChainStep::Authorize).empty());
}

#ifdef QH_STAND_IN_BROWSER
// The stand-in browser on the page, as the launcher opens it: it presses the
// button and comes back to the launcher's callback with the code and state.
TEST_F(SignInPageTest, TheStandInBrowserPressesTheButtonAndComesBackWithTheCode) {
  const int listener = listen_on(0);
  ASSERT_GE(listener, 0);
  // Limits accept and each read to 20 s. If the browser never comes, the thread ends by itself and
  // join() returns.
  const timeval limit{20, 0};
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  const std::string callback_port = std::to_string(ntohs(bound.sin_port));
  std::string callback;  // the launcher's side: the request line it got
  // The socket is already listening, so a browser that is quicker than this thread waits in the
  // queue and is not turned away.
  std::thread launcher([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string in;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, since a request may arrive in several
    // pieces. The text is searched before each read; otherwise the loop would wait for more after
    // a complete request.
    for (ssize_t n; in.find("\r\n\r\n") == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      in.append(buffer, static_cast<std::size_t>(n));
    callback = in.substr(0, in.find("\r\n"));
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  });

  const fs::path record = m_root / "browser.json";
  const std::string address = "http://127.0.0.1:" + std::to_string(m_port) +
                              target("&redirect_uri=http%3A%2F%2Flocalhost%3A" + callback_port, "&state=" + m_state);
  std::vector<std::string> env = {"QH_BROWSER_SCENARIO=follow", "QH_BROWSER_RECORD=" + record.string()};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  // Taken only once env is complete, because adding strings could move them and leave these
  // pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QH_STAND_IN_BROWSER;
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The thread writes callback, so it may be read only after this join.
  launcher.join();
  ::close(listener);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The browser posted the form but arrives here with GET, which is what a 303 tells it to do.
  EXPECT_TRUE(callback.starts_with("GET /?code=M.C-code-")) << callback;
  EXPECT_NE(callback.find("&state=" + m_state + " HTTP/1.1"), std::string::npos) << callback;
  const auto got = nlohmann::json::parse(read(record), nullptr, false);
  EXPECT_EQ(got["page"].value("method", ""), "POST") << got.dump();
  EXPECT_EQ(got["page"].value("content_type", ""), "text/html; charset=utf-8") << got.dump();
  EXPECT_EQ(got["authorize"].value("status", 0), 303) << got.dump();
  EXPECT_EQ(m_service->sign_in_requests(qh_testkit::ChainStep::Authorize).size(), 1u);
  EXPECT_TRUE(m_service->sign_in_refusals().empty());
}

// A core signed in through the stand-in browser finds the player's face at
// the skin address the signed-in profile names.
TEST_F(SignInPageTest, TheSignedInPlayersSkinIsServedWhereTheProfileNamesIt) {
  const fs::path profile = m_root / "profile";
  auto core = qh_testkit::start_demo_core(*m_service, {profile / "config", profile / "data", profile / "data" / "game",
                                                       profile / "config" / "logs", m_root / "tmp"});
  ASSERT_TRUE(core) << core.error();
  ::setenv("BROWSER", QH_STAND_IN_BROWSER, 1);
  ::setenv("QH_BROWSER_SCENARIO", "follow", 1);
  {
    qh_testkit::DemoDriver driver(*core);
    const auto signed_in = driver.sign_in();
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    EXPECT_EQ(signed_in->name, qh_testkit::kDemoPlayer);
    // Must hold before front() is used below, which is undefined on an empty list.
    ASSERT_EQ(signed_in->skins.size(), 1u);
    // Passes the address from the profile along with the name, so the picture is looked for where
    // the sign-in said it would be.
    const auto face = driver.skin(signed_in->name, signed_in->skins.front().url);
    ASSERT_TRUE(face) << signed_in->skins.front().url;
    EXPECT_EQ(*face->png, m_service->skin_png());
  }
  ::unsetenv("BROWSER");
  ::unsetenv("QH_BROWSER_SCENARIO");
  // Runs after the driver's block has closed, as at the end of the walkthrough program.
  qh_core::run_exit_sequence(**core);
}
#endif

}  // namespace

}  // namespace QH_TEST_FILE
