// The Secret Service form against a private session bus that has no keyring:
// libsecret reports the missing service and the system protector falls back
// to the private key file.
#include <qh_auth/key_protector.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "qh_testkit/skip.hpp"

extern char** environ;

namespace QH_TEST_FILE {

namespace {

using qh_log::Level;
namespace keys = qh_auth::keys;

// A dbus-daemon of our own, stopped by its pid.
class PrivateBus {
 public:
  // Blocks until the daemon prints its address or its output ends. On a failure m_address stays
  // empty, which the test takes as a machine without dbus-daemon.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = "dbus-daemon";
    std::string a1 = "--session", a2 = "--nofork", a3 = "--print-address=1";
    // argv needs writable char pointers, so the arguments are named strings that live past the
    // spawn.
    char* argv[] = {program.data(), a1.data(), a2.data(), a3.data(), nullptr};
    // posix_spawnp returns the error number itself. m_pid is reset because its value is
    // unspecified after a failure, and the destructor signals a pid above 0.
    if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Our write end is closed by now, so a daemon that exits without printing gives end of file
    // here instead of a read that never returns.
    if (m_pid > 0) {
      FILE* in = ::fdopen(out[0], "r");
      char line[512] = {};
      if (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        m_address = line;
        while (!m_address.empty() && (m_address.back() == '\n' || m_address.back() == '\r')) m_address.pop_back();
      }
      if (in != nullptr) std::fclose(in);
    } else {
      ::close(out[0]);
    }
  }
  // A copy would signal and reap the same pid a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // waitpid follows the signal so that no zombie is left in the test process.
  ~PrivateBus() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  [[nodiscard]] const std::string& address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_address;
};

TEST(SecretService, BusWithoutAKeyringFallsBackToTheKeyFile) {
  PrivateBus bus;
  if (bus.address().empty()) QH_SKIP_FOR_ENVIRONMENT() << "dbus-daemon is not available";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  // The bus address has to be in the environment before this call. A missing keyring does not show
  // yet: a vault still comes back, and store() on it fails.
  auto vault = keys::connect_secret_service();
  ASSERT_NE(vault, nullptr);
  const std::uint8_t secret[4] = {1, 2, 3, 4};
  auto stored = vault->store("qh-auth-test", secret);
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().detail.starts_with("Secret Service: ")) << stored.error();
  EXPECT_FALSE(vault->lookup("qh-auth-test").has_value());

  qh_auth::testing::TempDir tmp;
  qh_auth::testing::LogCapture log;
  // The protector takes the vault over; the test's own pointer is empty from here on.
  auto protector = keys::make_key_protector(std::move(vault), tmp.path() / "Local State.key");
  std::vector<std::uint8_t> key(32, 0x5A);
  auto blob = protector->protect(key);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  EXPECT_EQ((*blob)[0], 'F');
  EXPECT_EQ(qh_auth::testing::file_mode(tmp.path() / "Local State.key"), 0600U);
  // Counted before unprotect, so the one warning belongs to falling back while the key was
  // protected.
  ASSERT_EQ(log.messages(Level::Warn).size(), 1U);
  auto opened = protector->unprotect(*blob);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::equal(key.begin(), key.end(), opened->view().begin(), opened->view().end()));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

}  // namespace QH_TEST_FILE
