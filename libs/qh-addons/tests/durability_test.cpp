// The order in which an installed add-on reaches the disk: each jar's bytes are
// flushed before it takes its name, the name is made durable, and only then does the
// state file name the add-on, so that a power cut never leaves a record over an
// empty jar.
//
// The program's fsync and rename are seen on their way to the C library: this file
// defines both (the program's own definitions win over the library's) and passes
// every call on, noting it while a test listens.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "addons_stand.hpp"
#include "qh_addons/operations.hpp"
#include "qh_addons/reconcile.hpp"

namespace QH_TEST_FILE {
namespace {

struct Call {
  std::string op;  // "fsync" or "rename"
  std::string path;  // fsync: the file's path; rename: the new name
  std::string from;  // rename: the old name
};

std::mutex g_mutex;
bool g_listening = false;
std::vector<Call> g_calls;

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void note(Call call) {
  std::lock_guard lock(g_mutex);
  if (g_listening) g_calls.push_back(std::move(call));
}

bool listening() {
  std::lock_guard lock(g_mutex);
  return g_listening;
}

void note_fsync(int fd) {
  if (listening()) note({"fsync", fd_path(fd), {}});
}

void note_rename(const char* from, const char* to) {
  if (listening()) note({"rename", to, from});
}

}  // namespace
}  // namespace QH_TEST_FILE

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  QH_TEST_FILE::note_fsync(fd);
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using Fn = int (*)(const char*, const char*);
  static const Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
  const int result = next(from, to);
  if (result == 0) QH_TEST_FILE::note_rename(from, to);
  return result;
}

namespace QH_TEST_FILE {
namespace {

using namespace qh_addons::test;
namespace fs = std::filesystem;

// A path as the system resolves it, also after its file was renamed away.
std::string resolved(const fs::path& path) { return (fs::weakly_canonical(path.parent_path()) / path.filename()).string(); }

class AddonDurability : public AddonsStand {
 protected:
  void TearDown() override {
    listen(false);
    AddonsStand::TearDown();
  }
  static void listen(bool on) {
    std::lock_guard lock(g_mutex);
    g_listening = on;
    if (on) g_calls.clear();
  }
  static std::vector<Call> calls() {
    std::lock_guard lock(g_mutex);
    return g_calls;
  }

  // Each jar was flushed before it took its name, the mods folder flushed after, and
  // all of it before the state file took its new content.
  void expect_on_disk_before_the_state(const std::vector<Call>& seen, const std::vector<std::string>& jars) {
    const std::string state = resolved(state_file());
    std::optional<std::size_t> state_at;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].op == "rename" && resolved(seen[i].path) == state) state_at = i;
    }
    ASSERT_TRUE(state_at) << "the state file was not written";
    for (const auto& name : jars) {
      SCOPED_TRACE(name);
      const std::string jar = resolved(mods() / name);
      std::optional<std::size_t> named;
      bool flushed = false;
      bool folder_flushed = false;
      for (std::size_t i = 0; i < *state_at; ++i) {
        const Call& c = seen[i];
        if (c.op == "rename" && resolved(c.path) == jar) {
          named = i;
          flushed = false;
          for (std::size_t k = 0; k < i; ++k) {
            flushed = flushed || (seen[k].op == "fsync" && seen[k].path == resolved(c.from));
          }
        }
        if (named && i > *named && c.op == "fsync" && c.path == resolved(mods())) folder_flushed = true;
      }
      ASSERT_TRUE(named) << "the jar took its name after the state file named it, or never";
      EXPECT_TRUE(flushed) << "the jar's bytes were not flushed before it took its name";
      EXPECT_TRUE(folder_flushed) << "the jar's name was not made durable before the state file";
    }
  }
};

TEST_F(AddonDurability, AnInstalledJarIsOnDiskBeforeTheStateFileNamesIt) {
  serve_list(Json::array({addon_entry("iris", Json::array({file_entry("iris.jar", "IRIS"), file_entry("b.jar", "B")}))}));
  serve_jar_bytes("iris.jar", "IRIS");
  serve_jar_bytes("b.jar", "B");
  listen(true);
  ASSERT_TRUE(install("iris"));
  listen(false);
  expect_on_disk_before_the_state(calls(), {"qh_addon_iris.jar", "qh_addon_b.jar"});
}

TEST_F(AddonDurability, AReconciledJarIsOnDiskBeforeTheStateFileIsWritten) {
  serve_list(Json::array({addon_entry("iris", Json::array({file_entry("iris.jar", "IRIS 2")}))}));
  serve_jar_bytes("iris.jar", "IRIS 2");
  write_state(Json{{"installed", Json{{"iris", addon_entry("iris", Json::array({file_entry("iris.jar", "IRIS")}))}}}}.dump());
  write_file(mods() / "qh_addon_iris.jar", "IRIS");
  listen(true);
  auto done = m_rt.block_on(qh_addons::service::reconcile_addons(
      m_context, m_dir / "game", [](const qh_addons::service::ReconcileProgress&) {}, qh_rt::CancellationToken()));
  listen(false);
  ASSERT_TRUE(done) << qh_addons::service::to_string(done.error());
  EXPECT_EQ(read_file(mods() / "qh_addon_iris.jar"), "IRIS 2");
  expect_on_disk_before_the_state(calls(), {"qh_addon_iris.jar"});
}

}  // namespace
}  // namespace QH_TEST_FILE
