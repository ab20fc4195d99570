// qh-sign keygen: the key file is created for its owner only and never replaces
// or follows anything already at its path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

struct KeygenRun {
  int status = -1;
  std::string out;
};

KeygenRun keygen(const fs::path& key) {
  KeygenRun run;
  const std::string command = std::string(QH_SIGN_BINARY) + " keygen '" + key.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Keygen, CreatesAnOwnerOnlyKeyAndNeverReplacesOrFollows) {
  const qh_testkit::ScratchDir scratch("qh-sign-keygen");
  const fs::path dir = scratch.path();
  // With no umask the mode is what keygen asked for at creation.
  const mode_t old_mask = ::umask(0);

  const fs::path key = dir / "key.pem";
  KeygenRun made = keygen(key);
  EXPECT_EQ(made.status, 0);
  EXPECT_FALSE(made.out.empty());
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string first = read(key);
  EXPECT_NE(first.find("PRIVATE KEY"), std::string::npos);

  struct {
    const char* name;
    fs::path path;
    fs::path untouched;
  } refused[] = {{"an existing key", key, key}, {"a link to another file", dir / "link.pem", dir / "victim"}};
  {
    std::ofstream(dir / "victim") << "keep";
    fs::create_symlink(dir / "victim", dir / "link.pem");
  }
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string before = read(c.untouched);
    EXPECT_NE(keygen(c.path).status, 0);
    EXPECT_EQ(read(c.untouched), before);
  }

  ::umask(old_mask);
}

}  // namespace

}  // namespace QH_TEST_FILE
