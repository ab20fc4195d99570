#include "qh_security/safe_name.hpp"

#include <gtest/gtest.h>

namespace qh_security {
namespace QH_TEST_FILE {
namespace {

using namespace std::string_literals;

TEST(SafeJoin, KeepsNamesInsideTheTarget) {
  const std::filesystem::path t = "/game";
  struct {
    std::string name;
    const char* expected;  // nullptr: EscapesTarget
  } cases[] = {
      {"a/./b//c", "/game/a/b/c"},
      {"a/../b", "/game/b"},
      {"a\\b", "/game/a/b"},
      {"a/..b", "/game/a/..b"},
      {"", "/game"},
      {"./", "/game"},
      {"mods/x.jar/", "/game/mods/x.jar"},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"/etc/x", nullptr},
      {"\\x", nullptr},
      {"C:x", nullptr},
      {"c:\\x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"\\\\?\\C:\\x", nullptr},
      {"\\\\.\\pipe\\x", nullptr},
      {"...", nullptr},
      {"..x/y", nullptr},
      {"a/../..x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = safe_join(t, c.name);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << to_string(result.error());
      EXPECT_EQ(result->generic_string(), c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      ASSERT_TRUE(std::holds_alternative<PathSafetyError::EscapesTarget>(result.error().kind));
      EXPECT_EQ(to_string(result.error()), "Запись архива выходит за пределы целевой директории: " + c.name);
    }
  }
}

TEST(SafeJoin, RefusesNulAsUnsafeName) {
  auto result = safe_join("/game", "a\0b"s);
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<PathSafetyError::UnsafeFileName>(result.error().kind));
  EXPECT_EQ(to_string(result.error()), "Небезопасное имя файла: a\0b"s);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_security
