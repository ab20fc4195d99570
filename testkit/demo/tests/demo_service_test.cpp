#include "qh_testkit/demo_service.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <qh_core/config.hpp>
#include <qh_core/demo_config.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  qh_testkit::ScratchDir m_scratch{"qh-demo-service"};
  fs::path m_root = m_scratch.path();
};

TEST_F(DemoServiceTest, FirstStartMakesAPrivateFolderAndLaterStartsReuseItsKeys) {
  const fs::path dir = m_root / "service";
  nlohmann::json first;
  std::vector<std::string> first_servers;
  {
    auto service = qh_testkit::DemoService::start({.dir = dir});
    ASSERT_TRUE(service) << service.error();
    first = nlohmann::json::parse(read((*service)->config_path()));
    first_servers = (*service)->server_addresses();
  }
  EXPECT_EQ(mode(dir), 0700u);
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(entry.is_regular_file());
    EXPECT_EQ(mode(entry.path()), 0600u);
  }
  auto again = qh_testkit::DemoService::start({.dir = dir});
  ASSERT_TRUE(again) << again.error();
  const auto second = nlohmann::json::parse(read((*again)->config_path()));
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
    auto refused = qh_testkit::DemoService::start({.dir = dir});
    ::close(holder);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("127.0.0.1:" + std::to_string(port_of(taken))), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find((dir / "ports.json").string()), std::string::npos) << refused.error();
  }
  auto again = qh_testkit::DemoService::start({.dir = dir});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->server_addresses(), servers);
  EXPECT_EQ((*again)->api_base_url(), api);
}

TEST_F(DemoServiceTest, ARelativeFolderIsTakenFromTheCurrentFolderAndItsConfigurationIsAccepted) {
  const fs::path before = fs::current_path();
  fs::current_path(m_root);
  auto service = qh_testkit::DemoService::start({.dir = "relative/service/"});
  fs::current_path(before);
  ASSERT_TRUE(service) << service.error();
  EXPECT_EQ((*service)->config_path(), m_root / "relative" / "service" / "demo-config.json");
  qh_core::CoreConfig config;
  const auto applied = qh_core::demo::apply_demo_config(config, (*service)->config_path());
  EXPECT_TRUE(applied) << (applied ? "" : applied.error());
  EXPECT_EQ(config.extra_root_certificates.at(0), m_root / "relative" / "service" / "demo-ca.pem");
}

TEST_F(DemoServiceTest, AFolderOthersCouldChangeIsRefused) {
  fs::create_directory(m_root / "open");
  fs::permissions(m_root / "open", fs::perms::all, fs::perm_options::replace);
  fs::create_directory(m_root / "real", m_root);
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
  EXPECT_TRUE(fs::is_empty(m_root / "real"));
}

TEST_F(DemoServiceTest, AStoredKeyOfAnotherUserOrALinkIsRefused) {
  const fs::path dir = m_root / "service";
  { ASSERT_TRUE(qh_testkit::DemoService::start({.dir = dir})); }
  fs::rename(dir / "demo-signing-key.pem", dir / "moved.pem");
  fs::create_symlink(dir / "moved.pem", dir / "demo-signing-key.pem");
  auto service = qh_testkit::DemoService::start({.dir = dir});
  ASSERT_FALSE(service);
  EXPECT_NE(service.error().find("is a link"), std::string::npos) << service.error();
}

// One plain HTTP/1.1 GET to 127.0.0.1:port; the whole answer.
std::string plain_get(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

TEST_F(DemoServiceTest, ThePlainHttpSignInPageSendsTheBrowserBackWithACode) {
  auto service = qh_testkit::DemoService::start({.dir = m_root / "service"});
  ASSERT_TRUE(service) << service.error();
  const auto config = nlohmann::json::parse(read((*service)->config_path()));
  const std::string page = config["microsoftSignIn"]["authorizeAddress"];
  ASSERT_TRUE(page.starts_with("http://127.0.0.1:")) << page;
  const auto port = static_cast<std::uint16_t>(std::stoi(page.substr(page.rfind(':') + 1)));
  const std::string state(32, 's');
  const std::string answer = plain_get(
      port, "/oauth20_authorize.srf?client_id=" + std::string(config["microsoftSignIn"]["clientId"]) +
                "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A4321&scope=XboxLive.signin%20offline_access"
                "&prompt=select_account&state=" + state);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 302")) << answer;
  EXPECT_NE(answer.find("Location: http://localhost:4321/?code="), std::string::npos) << answer;
  EXPECT_NE(answer.find("&state=" + state), std::string::npos) << answer;
  EXPECT_TRUE((*service)->sign_in_refusals().empty());
  EXPECT_TRUE(plain_get(port, "/other").starts_with("HTTP/1.1 404")) << plain_get(port, "/other");
}

}  // namespace

}  // namespace QH_TEST_FILE
