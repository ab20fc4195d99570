#include "qh_gui/native.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "qh_gui/headless.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

// Steps the loop until `done` holds (work may arrive from other threads).
template <class Pred>
bool run_until(TestApp& t, Pred done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    t.run_until_parked();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

Task<void> box_task(App& cx, MessageBoxes& boxes, MessageBoxRequest request, int* closed, std::thread::id* on) {
  co_await show_message_box(cx, boxes, std::move(request));
  ++*closed;
  *on = std::this_thread::get_id();
}

TEST(NativeTest, MessageBoxClosingResumesTheAwaitingMainThreadTask) {
  TestApp t;
  FakeMessageBoxes boxes;
  int first_closed = 0;
  int second_closed = 0;
  std::thread::id first_on;
  std::thread::id second_on;
  MessageBoxRequest first{"Quendarholm Launcher", "Ошибка авторизации: Неизвестная ошибка", MessageLevel::Information};
  MessageBoxRequest second{"Не удалось открыть папку", "Путь скопирован", MessageLevel::Warning};
  Task<void> a = t->spawn(box_task(*t, boxes, first, &first_closed, &first_on));
  Task<void> b = t->spawn(box_task(*t, boxes, second, &second_closed, &second_on));
  t.run_until_parked();

  const auto open = boxes.open_boxes();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].title, "Quendarholm Launcher");
  EXPECT_EQ(open[0].text, "Ошибка авторизации: Неизвестная ошибка");
  EXPECT_EQ(open[0].level, MessageLevel::Information);
  EXPECT_EQ(open[1].level, MessageLevel::Warning);
  EXPECT_EQ(first_closed, 0);  // the loop kept running while the boxes are open

  // The player closes the first box; the dialog thread reports it.
  std::thread([&] { EXPECT_TRUE(boxes.close_oldest()); }).join();
  ASSERT_TRUE(run_until(t, [&] { return first_closed == 1; }));
  EXPECT_EQ(first_on, std::this_thread::get_id());
  EXPECT_EQ(second_closed, 0);

  std::thread([&] { EXPECT_TRUE(boxes.close_oldest()); }).join();
  ASSERT_TRUE(run_until(t, [&] { return second_closed == 1; }));
  EXPECT_FALSE(boxes.close_oldest());
}

TEST(NativeTest, BoxClosedAfterItsTaskWasDroppedIsHarmless) {
  TestApp t;
  FakeMessageBoxes boxes;
  int closed = 0;
  std::thread::id on;
  {
    Task<void> a = t->spawn(box_task(*t, boxes, {"t", "x", MessageLevel::Error}, &closed, &on));
    t.run_until_parked();
  }
  t.run_until_parked();
  std::thread([&] { EXPECT_TRUE(boxes.close_oldest()); }).join();
  t.run_until_parked();
  EXPECT_EQ(closed, 0);
}

struct Blank {
  Element render(Window&, Context<Blank>&) { return div(); }
};

WindowHandle open_window(TestApp& t, WindowKind kind) {
  auto handle = t->open_window({.kind = kind}, [](Window&, App& cx) {
    return AnyView(cx.new_entity<Blank>([](auto&) { return Blank{}; }));
  });
  EXPECT_TRUE(handle.has_value());
  return *handle;
}

// Drops every callback without calling it: boxes that could not be shown.
class DroppingBoxes final : public MessageBoxes {
 public:
  void show(MessageBoxRequest, std::move_only_function<void()>) override {}
};

// While a box is open the pop-ups (always on top) stack as normal windows,
// so that a box without an owner shows over them too, until the last box is
// closed; normal windows are left alone.
TEST(NativeTest, PopUpsStandAsideWhileABoxIsOpen) {
  TestApp t;
  FakeMessageBoxes boxes;
  const WindowHandle pop_up = open_window(t, WindowKind::PopUp);
  const WindowHandle normal = open_window(t, WindowKind::Normal);
  t.run_until_parked();
  EXPECT_TRUE(t.window(pop_up)->always_on_top());
  int closed = 0;
  std::thread::id on;
  Task<void> a = t->spawn(box_task(*t, boxes, {"a", "x", MessageLevel::Error}, &closed, &on));
  {
    // The task is dropped while its box stays open: the box still counts.
    Task<void> b = t->spawn(box_task(*t, boxes, {"b", "y", MessageLevel::Error}, &closed, &on));
    t.run_until_parked();
  }
  t.run_until_parked();
  ASSERT_EQ(boxes.open_boxes().size(), 2u);
  EXPECT_FALSE(t.window(pop_up)->always_on_top());

  std::thread([&] { EXPECT_TRUE(boxes.close_oldest()); }).join();
  ASSERT_TRUE(run_until(t, [&] { return closed == 1; }));
  EXPECT_FALSE(t.window(pop_up)->always_on_top()) << "one box is still open";

  std::thread([&] { EXPECT_TRUE(boxes.close_oldest()); }).join();
  EXPECT_TRUE(run_until(t, [&] { return t.window(pop_up)->always_on_top(); }));
  EXPECT_FALSE(t.window(normal)->always_on_top());

  // A box that could not be shown counts as closed at once.
  DroppingBoxes dropping;
  Task<void> c = t->spawn(box_task(*t, dropping, {"c", "z", MessageLevel::Error}, &closed, &on));
  t.run_until_parked();
  EXPECT_EQ(closed, 2);
  EXPECT_TRUE(t.window(pop_up)->always_on_top());
}

// A box asked for while a pop-up is open belongs to the pop-up's X11 window,
// which the window manager keeps it above; over other windows a box has none.
TEST(NativeTest, ABoxBelongsToTheOpenPopUpsWindow) {
  struct Case {
    const char* name;
    WindowKind open;
    std::optional<std::uint64_t> window_x11;
    std::optional<std::uint64_t> asked_owner;
    std::optional<std::uint64_t> owner;
  } cases[] = {
      {"over the pop-up", WindowKind::PopUp, 0x1a00007, std::nullopt, 0x1a00007},
      {"over a normal window", WindowKind::Normal, 0x1a00007, std::nullopt, std::nullopt},
      {"a pop-up without an X11 window", WindowKind::PopUp, std::nullopt, std::nullopt, std::nullopt},
      {"an owner the request names", WindowKind::PopUp, 0x1a00007, 0x2c00003, 0x2c00003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    FakeMessageBoxes boxes;
    const WindowHandle window = open_window(t, c.open);
    t.window(window)->set_x11_window_id(c.window_x11);
    int closed = 0;
    std::thread::id on;
    Task<void> box = t->spawn(box_task(*t, boxes, {"t", "x", MessageLevel::Error, c.asked_owner}, &closed, &on));
    t.run_until_parked();
    const auto open = boxes.open_boxes();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].owner_x11, c.owner);
  }
}

// A stand-in zenity on PATH that records its argv and answers as told.
class FakeZenity : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("qh-fake-zenity-" + std::to_string(getpid()));
    fs::create_directories(m_dir);
    m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ASSERT_EQ(setenv("PATH", (m_dir.string() + ":" + m_old_path).c_str(), 1), 0);
  }
  void TearDown() override {
    setenv("PATH", m_old_path.c_str(), 1);
    fs::remove_all(m_dir);
  }
  void answer(const std::string& output, int code) {
    std::ofstream(m_dir / "output") << output;
    const fs::path script = m_dir / "zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (m_dir / "args").string() << "'\n"
                          << "cat '" << (m_dir / "output").string() << "'\n"
                          << "exit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::vector<std::string> argv() const {
    std::ifstream in(m_dir / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path m_dir;
  std::string m_old_path;
};

TEST_F(FakeZenity, ArgumentsExitCodesAndOutput) {
  FileDialog java{"Выберите java.exe",
                  {{"Java Executable", {"java"}}, {"All Files", {"*"}}},
                  fs::path("/opt/java"),
                  PickKind::File, std::nullopt};
  // A title a shell would act on reaches zenity untouched.
  FileDialog folder{"$(touch /tmp/qh-pwned); echo 'x' \"y\"", {}, std::nullopt, PickKind::Folder, std::nullopt};
  FileDialog owned{"Выберите папку для игры", {}, fs::path("/srv/game"), PickKind::Folder, 0x1a00007};

  struct Case {
    const char* name;
    FileDialog dialog;
    std::string output;
    int code;
    std::vector<std::string> argv;
    std::optional<fs::path> path;
    std::optional<PickerErrorKind> error;
  } cases[] = {
      {"file chosen", java, "/opt/java/bin/java\n", 0,
       {"--file-selection", "--title=Выберите java.exe", "--filename=/opt/java/",
        "--file-filter=Java Executable | java", "--file-filter=All Files | *"},
       fs::path("/opt/java/bin/java"), std::nullopt},
      {"folder cancelled", folder, "", 1,
       {"--file-selection", "--title=$(touch /tmp/qh-pwned); echo 'x' \"y\"", "--directory"},
       std::nullopt, std::nullopt},
      {"attached to its owner window", owned, "/srv/Игра\n", 0,
       {"--file-selection", "--title=Выберите папку для игры", "--modal", "--attach=27262983", "--directory",
        "--filename=/srv/game/"},
       fs::path("/srv/Игра"), std::nullopt},
      {"cancel ignores output", java, "/ignored\n", 1, {}, std::nullopt, std::nullopt},
      {"nothing printed", folder, "", 0, {}, std::nullopt, std::nullopt},
      {"zenity failed", java, "", 5, {}, std::nullopt, PickerErrorKind::Failed},
      {"path with spaces", folder, "/home/p/Мои игры\n", 0, {}, fs::path("/home/p/Мои игры"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.output, c.code);
    const PickResult r = ZenityPicker().run(c.dialog);
    if (!c.argv.empty()) {
      EXPECT_EQ(argv(), c.argv);
    }
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.path);
  }
  EXPECT_FALSE(fs::exists("/tmp/qh-pwned"));
}

TEST_F(FakeZenity, MessageBoxesGoThroughZenityWithTheirTextUntouched) {
  struct Case {
    const char* name;
    MessageBoxRequest request;
    std::vector<std::string> argv;
  } cases[] = {
      // (The fake records one argument a line, so the texts here have no line breaks.)
      {"error in Russian", {"Quendarholm Launcher", "Асинхронная ошибка", MessageLevel::Error},
       {"--error", "--no-markup", "--title=Quendarholm Launcher", "--text=Асинхронная ошибка"}},
      {"warning that looks like an option and markup", {"t", "--help <b>$(id)</b>", MessageLevel::Warning},
       {"--warning", "--no-markup", "--title=t", "--text=--help <b>$(id)</b>"}},
      {"information", {"t", "i", MessageLevel::Information}, {"--info", "--no-markup", "--title=t", "--text=i"}},
      {"attached to its owner window", {"t", "i", MessageLevel::Error, 0x1a00007},
       {"--error", "--no-markup", "--title=t", "--text=i", "--modal", "--attach=27262983"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("", 0);
    EXPECT_TRUE(ZenityMessageBoxes().run(c.request));
    EXPECT_EQ(argv(), c.argv);
  }
  EXPECT_FALSE(ZenityMessageBoxes("qh-no-such-zenity").run({"t", "x", MessageLevel::Error}));
}

// zenity refuses non-ASCII arguments without a UTF-8 character set.
TEST(ZenityEnvironment, TheCharacterSetIsUtf8) {
  using Env = std::vector<std::string>;
  struct Case {
    const char* name;
    Env ours;
    Env expected;
  } cases[] = {
      {"UTF-8 from LANG kept", {"PATH=/bin", "LANG=ru_RU.UTF-8"}, {"PATH=/bin", "LANG=ru_RU.UTF-8"}},
      {"utf8 in LC_CTYPE kept", {"LANG=C", "LC_CTYPE=en_US.utf8"}, {"LANG=C", "LC_CTYPE=en_US.utf8"}},
      {"nothing set", {"PATH=/bin"}, {"PATH=/bin", "LC_CTYPE=C.UTF-8"}},
      {"C", {"LANG=C"}, {"LANG=C", "LC_CTYPE=C.UTF-8"}},
      {"LC_ALL wins over LANG", {"LANG=ru_RU.UTF-8", "LC_ALL=POSIX"}, {"LANG=ru_RU.UTF-8", "LC_CTYPE=C.UTF-8"}},
      {"a prefix of the name is another name", {"LANGUAGE=ru_RU.UTF-8"}, {"LANGUAGE=ru_RU.UTF-8", "LC_CTYPE=C.UTF-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zenity_environment(c.ours), c.expected);
  }
}

TEST_F(FakeZenity, MissingPickerIsAnErrorToShow) {
  const PickResult r = ZenityPicker("qh-no-such-picker").run(FileDialog{"t", {}, std::nullopt, PickKind::File, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PickerErrorKind::Unavailable);
  EXPECT_NE(r.error().message.find("qh-no-such-picker"), std::string::npos);
}

Task<void> pick_task(App& cx, FilePicker& picker, FileDialog dialog, std::optional<PickResult>* out) {
  PickResult r = co_await pick_path(cx, picker, std::move(dialog));
  out->emplace(std::move(r));
}

TEST_F(FakeZenity, PickerRunsOffTheLoopAndResumesTheTask) {
  answer("/srv/game\n", 0);
  TestApp t;
  ZenityPicker picker;
  std::optional<PickResult> got;
  Task<void> task = t->spawn(pick_task(*t, picker, FileDialog{"Выберите папку для игры", {}, fs::path("/srv"), PickKind::Folder, std::nullopt}, &got));
  ASSERT_TRUE(run_until(t, [&] { return got.has_value(); }));
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, fs::path("/srv/game"));
  EXPECT_EQ(argv(), (std::vector<std::string>{"--file-selection", "--title=Выберите папку для игры", "--directory",
                                              "--filename=/srv/"}));
}

TEST(NativeTest, FakePickerAnswersThroughTheTask) {
  TestApp t;
  FakePicker picker;
  std::optional<PickResult> got;
  Task<void> task = t->spawn(pick_task(*t, picker, FileDialog{"t", {}, std::nullopt, PickKind::File, std::nullopt}, &got));
  t.run_until_parked();
  ASSERT_EQ(picker.pending().size(), 1u);
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(picker.answer(std::optional<fs::path>{}));
  t.run_until_parked();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_FALSE(got->value().has_value());  // cancelled
}

TEST(NativeTest, SdlClipboardOnTheOffscreenDriver) {
  ASSERT_EQ(setenv("SDL_VIDEODRIVER", "offscreen", 1), 0);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SdlClipboard sdl;
  Clipboard& clipboard = sdl;
  clipboard.write_text("Путь: /home/игрок/mods");
  EXPECT_EQ(clipboard.read_text(), std::optional<std::string>("Путь: /home/игрок/mods"));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
