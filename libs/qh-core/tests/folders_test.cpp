/*
 * Checks which folders may hold the game. A made-up environment from env_of feeds system_folders
 * and user_data_folders, and validate_game_dir judges a folder against both lists, so the results
 * don't depend on the machine's own HOME. The lists act differently: a place below a fixed system
 * folder such as /usr is refused, while a place below a user data folder can pass, though not the
 * data folder itself or a folder around it.
 */
#include <qh_core/folders.hpp>

#include <map>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_paths::node::PathEnvironment;

// Builds an environment from a map copied into the callback, so it outlives the argument. An
// absent name gives nullopt, an empty value stays an empty string, and account_home gives nothing,
// so no home can come from the real account.
PathEnvironment env_of(std::map<std::string, std::string> vars) {
  return PathEnvironment{
      .var = [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
      },
      .account_home = [] { return std::optional<std::string>(); },
  };
}

TEST(FolderLists, FollowHomeAndTheXdgFolders) {
  const auto env = env_of({{"HOME", "/home/anna"}});
  // Vector equality checks the order too: home first, the thirteen fixed folders, then the config
  // and data folders.
  const std::vector<fs::path> system{"/home/anna", "/bin",  "/boot", "/dev",  "/etc",
                                     "/lib",       "/lib64", "/opt",  "/proc", "/run",
                                     "/sbin",      "/sys",   "/usr",  "/var",  "/home/anna/.config",
                                     "/home/anna/.local/share"};
  EXPECT_EQ(qh_core::folders::system_folders(env), system);
  const std::vector<fs::path> user{"/home/anna", "/home/anna/.config", "/home/anna/.local/share"};
  EXPECT_EQ(qh_core::folders::user_data_folders(env), user);

  // Absolute XDG values count; relative ones are ignored; no HOME, no home entries.
  const auto custom = env_of({{"HOME", "/home/anna"}, {"XDG_CONFIG_HOME", "/srv/cfg"}, {"XDG_DATA_HOME", "rel"}});
  const std::vector<fs::path> custom_user{"/home/anna", "/srv/cfg", "/home/anna/.local/share"};
  EXPECT_EQ(qh_core::folders::user_data_folders(custom), custom_user);
  // An empty HOME counts as none: 16 entries less home, .config and .local/share leave 13.
  EXPECT_EQ(qh_core::folders::system_folders(env_of({{"HOME", ""}})).size(), 13u);
  EXPECT_TRUE(qh_core::folders::user_data_folders(env_of({})).empty());
  EXPECT_FALSE(qh_core::folders::user_home_dir(env_of({})).has_value());
}

TEST(ComparisonKeys, AreResolvedAndInsideMeansBelowASeparator) {
  using qh_core::folders::is_strictly_inside;
  using qh_core::folders::normalize_for_compare;
  EXPECT_EQ(normalize_for_compare("/games/qh/"), "/games/qh");
  EXPECT_EQ(normalize_for_compare("/games/./x/../qh//"), "/games/qh");
  EXPECT_NE(normalize_for_compare("/Games/QH"), normalize_for_compare("/games/qh"));  // names keep their case
  EXPECT_TRUE(is_strictly_inside("/games/qh", "/games"));
  // The shared text prefix is not enough: after /games comes "2", not a separator.
  EXPECT_FALSE(is_strictly_inside("/games2", "/games"));
  EXPECT_FALSE(is_strictly_inside("/games", "/games"));
  // An empty parent behaves like the root: the separator follows it at once.
  EXPECT_TRUE(is_strictly_inside("/x", ""));
}

TEST(ValidateGameDir, RefusesEmptyRelativeRootAndSystemFolders) {
  const auto env = env_of({{"HOME", "/home/anna"}, {"XDG_CONFIG_HOME", "/srv/cfg"}});
  const auto system = qh_core::folders::system_folders(env);
  const auto user = qh_core::folders::user_data_folders(env);
  const std::string ok;
  // Blank text is refused as empty, yet a leading space is not trimmed, so " /games" counts as
  // relative. Dots are resolved before the rules apply: /var/../etc/qh is reported as /etc, and
  // /etc/../mnt/qh passes.
  const struct {
    std::string folder;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"", "Пустой путь к папке игры"},
      {"  \t ", "Пустой путь к папке игры"},
      {"games", "Путь к папке игры должен быть абсолютным"},
      {"./games", "Путь к папке игры должен быть абсолютным"},
      {" /games", "Путь к папке игры должен быть абсолютным"},
      {"/", "Нельзя использовать корень диска в качестве папки игры"},
      {"//", "Нельзя использовать корень диска в качестве папки игры"},
      {"/..", "Нельзя использовать корень диска в качестве папки игры"},
      {"/mnt/..", "Нельзя использовать корень диска в качестве папки игры"},
      {"/usr", "Недопустимая директория: /usr"},
      {"/usr/", "Недопустимая директория: /usr"},
      {"/usr/games/qh", "Недопустимая директория: /usr"},
      {"/var/../etc/qh", "Недопустимая директория: /etc"},
      {"/opt/games/qh", "Недопустимая директория: /opt"},
      {"/home", "Директория содержит системные файлы: /home/anna"},
      {"/home/anna", "Недопустимая директория: /home/anna"},
      {"/home/anna/", "Недопустимая директория: /home/anna"},
      {"/home/anna/.local/share", "Недопустимая директория: /home/anna/.local/share"},
      {"/home/anna/.config", ok},  // XDG_CONFIG_HOME points elsewhere
      {"/home/anna/.local", "Директория содержит системные файлы: /home/anna/.local/share"},
      {"/srv", "Директория содержит системные файлы: /srv/cfg"},
      {"/srv/cfg", "Недопустимая директория: /srv/cfg"},
      {"/home/anna/Games/QH", ok},
      {"/home/anna/.local/share/qh", ok},
      {"/srv/cfg/qh", ok},
      {"/mnt/games", ok},
      {"/var2/games", ok},
      {"/home/annabel/games", ok},
      {"/etc/../mnt/qh", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto result = qh_core::folders::validate_game_dir(c.folder, system, user);
    // error() is read just when there is one: the streamed text is evaluated on failure, and a
    // wrongly accepted folder shows as "accepted".
    if (c.refusal.empty())
      EXPECT_TRUE(result.has_value()) << result.error();
    else
      EXPECT_EQ(result.has_value() ? std::string("accepted") : result.error(), c.refusal);
  }
}

TEST(ValidateGameDir, ALiveHomeInsideASystemFolderDoesNotOpenIt) {
  // This home is in the user list but lies below /var; the fixed folder wins, and the message
  // names it, not the home.
  const auto env = env_of({{"HOME", "/var/lib/anna"}});
  const auto result = qh_core::folders::validate_game_dir("/var/lib/anna/games", qh_core::folders::system_folders(env),
                                                          qh_core::folders::user_data_folders(env));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Недопустимая директория: /var");
}

}  // namespace

}  // namespace QH_TEST_FILE
