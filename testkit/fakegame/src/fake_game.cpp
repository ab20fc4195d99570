/*
 * Fills a launcher home with a copy of the game jar and a link to the JVM.
 */
#include <qh_testkit/fake_game.hpp>

namespace qh_testkit {

namespace fs = std::filesystem;

fs::path fake_game_jar() { return QH_FAKEGAME_JAR; }

fs::path debian_java() { return QH_DEBIAN_JAVA; }

void install_fake_game(const fs::path& home) {
  fs::create_directories(home / "client");
  fs::create_directories(home / "libraries");
  fs::create_directories(home / "java" / "bin");
  fs::copy_file(fake_game_jar(), home / "client" / "client.jar", fs::copy_options::overwrite_existing);
  std::error_code ec;
  // create_symlink fails when the name exists, so an old link goes first; ec absorbs a failed
  // removal.
  fs::remove(home / "java" / "bin" / "java", ec);
  fs::create_symlink(debian_java(), home / "java" / "bin" / "java");
}

}  // namespace qh_testkit
