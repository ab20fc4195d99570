// The stand-in game for launch tests: a jar with the main class "FakeGame",
// run by Debian's own JVM (Java 17).
//
//   qh_testkit::install_fake_game(home);   // home/client/client.jar, home/libraries,
//                                          // home/java/bin/java -> Debian's JVM
//   template: "-cp ${classpath} FakeGame record ${game_directory}/rec.json err oops exit 3"
//
// The steps it understands are listed at the top of java/FakeGame.java; its
// "record" step writes the format of qh_testkit::read_record (recorder.hpp),
// with sid and pgid 0.
#pragma once

#include <filesystem>

namespace qh_testkit {

// The built jar (absolute path).
[[nodiscard]] std::filesystem::path fake_game_jar();

// Debian's JVM binary (absolute path, links resolved).
[[nodiscard]] std::filesystem::path debian_java();

// Lays out a launcher home for a launch: the jar as client/client.jar, an
// empty libraries folder, and java/bin/java as a link to Debian's JVM.
void install_fake_game(const std::filesystem::path& home);

}  // namespace qh_testkit
