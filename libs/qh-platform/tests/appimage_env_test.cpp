/*
 * Checks how AppImage variables are stripped from an environment list and how such an environment
 * is recognised. The stripping test walks a table of input and expected lists; the other makes
 * single calls with small lists.
 */
#include <qh_platform/appimage_env.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_platform::process::EnvList;
using qh_platform::process::is_appimage_environment;
using qh_platform::process::without_appimage_entries;

// What goes depends on APPDIR: without it APPIMAGE stays, while with /tmp/.mount_ab APPIMAGE, OWD,
// ARGV0 and APPDIR itself go, and a PATH of /tmp/.mount_ab/usr/bin:/usr/bin:/tmp/.mount_ab/bin
// shrinks to /usr/bin.
TEST(AppImageEnvironment, CleansAsTheTableSays) {
  const struct {
    const char* name;
    EnvList in;
    // A PATH that loses its last entry is expected to stay in the list with an empty value.
    EnvList out;
  } cases[] = {
      {"library and module variables always go, the rest keeps its order",
       {{"HOME", "/root"}, {"LD_LIBRARY_PATH", "/x"}, {"LD_PRELOAD", "a.so"}, {"GDK_PIXBUF_MODULE_FILE", "m"},
        {"GIO_MODULE_DIR", "g"}, {"GSETTINGS_SCHEMA_DIR", "s"}, {"QT_PLUGIN_PATH", "q"}, {"PYTHONHOME", "p"},
        {"PYTHONPATH", "pp"}, {"PERLLIB", "pl"}, {"PATH", "/usr/bin"}, {"APPIMAGE", "/a/L.AppImage"}},
       {{"HOME", "/root"}, {"PATH", "/usr/bin"}, {"APPIMAGE", "/a/L.AppImage"}}},
      {"APPDIR removes the mount variables and its PATH and XDG_DATA_DIRS entries",
       {{"APPDIR", "/tmp/.mount_ab"}, {"PATH", "/tmp/.mount_ab/usr/bin:/usr/bin:/tmp/.mount_ab/bin"},
        {"XDG_DATA_DIRS", "/tmp/.mount_ab/usr/share:/usr/share"}, {"OWD", "/home"}, {"ARGV0", "L"},
        {"APPIMAGE", "/a/L.AppImage"}, {"LANG", "C.UTF-8"}},
       {{"PATH", "/usr/bin"}, {"XDG_DATA_DIRS", "/usr/share"}, {"LANG", "C.UTF-8"}}},
      {"an empty APPDIR changes nothing beyond the fixed list",
       {{"APPDIR", ""}, {"OWD", "/home"}, {"PATH", "/a:/b"}},
       {{"APPDIR", ""}, {"OWD", "/home"}, {"PATH", "/a:/b"}}},
      {"a PATH made only of mount entries becomes empty",
       {{"APPDIR", "/m"}, {"PATH", "/m/bin"}},
       {{"PATH", ""}}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_appimage_entries(c.in), c.out);
  }
}

// Either variable is enough by itself, but an APPIMAGE with an empty value does not count.
TEST(AppImageEnvironment, RecognisesAnAppImage) {
  EXPECT_TRUE(is_appimage_environment({{"APPIMAGE", "/a/L.AppImage"}}));
  EXPECT_TRUE(is_appimage_environment({{"APPDIR", "/tmp/.mount_x"}}));
  EXPECT_FALSE(is_appimage_environment({{"APPIMAGE", ""}, {"PATH", "/usr/bin"}}));
}

}  // namespace

}  // namespace QH_TEST_FILE
