// The SDL platform where no desktop answers: it refuses to start with the
// reason, unless the program named a windowless driver itself; on a desktop
// it starts without being told which.
#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <qh_testkit/saved_environment.hpp>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_testkit/skip.hpp>
#include <qh_testkit/unserved_display.hpp>
#include <qh_testkit/xvfb.hpp>

#include "qh_gui/sdl_platform.hpp"

namespace QH_TEST_FILE {
namespace {

class SdlPlatformStart : public ::testing::Test {
 protected:
  // Nothing of the machine's own desktop: no display named, no driver asked
  // for, and a runtime folder without a compositor's socket (SDL's Wayland
  // driver looks for wayland-0 there when WAYLAND_DISPLAY is unset).
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
  }

  static void set(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  qh_testkit::SavedEnvironment m_env{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"};
  qh_testkit::ScratchDir m_runtime{"qh-sdl-runtime"};
};

TEST_F(SdlPlatformStart, WithoutADesktopItSaysWhichDisplayIsMissing) {
  const std::string x11 = qh_testkit::unserved_display();
  const std::string wayland = "qh-no-compositor";
  const struct {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
    std::string why;
  } cases[] = {
      {"none named", std::nullopt, std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"empty names", "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"an X server that is not there", x11, std::nullopt,
       "the X server that DISPLAY names (" + x11 + ") cannot be reached"},
      {"a compositor that is not there", std::nullopt, wayland,
       "the Wayland compositor that WAYLAND_DISPLAY names (" + wayland + ") cannot be reached"},
      {"neither there", x11, wayland,
       "the X server that DISPLAY names (" + x11 + ") and the Wayland compositor that WAYLAND_DISPLAY names (" +
           wayland + ") cannot be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland_display);
    auto platform = qh_gui::make_sdl_platform({.scale = 1.0F});
    ASSERT_FALSE(platform) << "started on SDL's driver " << SDL_GetCurrentVideoDriver();
    EXPECT_EQ(platform.error().rfind("no display to show a window on: " + c.why + " (SDL's video driver would be '", 0),
              0u)
        << platform.error();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL is left as it was";
  }
}

TEST_F(SdlPlatformStart, AWindowlessDriverNamedInSdlVideodriverStarts) {
  for (const char* driver : {"offscreen", "dummy"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_VIDEODRIVER", driver, 1);
    auto platform = qh_gui::make_sdl_platform({.scale = 1.0F});
    ASSERT_TRUE(platform) << platform.error();
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), driver);
  }
}

TEST_F(SdlPlatformStart, OnAnXDesktopItStartsWithoutBeingToldTheDriver) {
  auto x = qh_testkit::Xvfb::start("640x480x24");
  if (!x) QH_SKIP_FOR_ENVIRONMENT() << x.error();
  ::setenv("DISPLAY", x->display().c_str(), 1);
  auto platform = qh_gui::make_sdl_platform({.scale = 1.0F});
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
}

}  // namespace
}  // namespace QH_TEST_FILE
