#include "qh_gui/native.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qh_gui/headless.hpp"
#include "qh_gui/window.hpp"
#include "media/zenity_process.hpp"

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
  void show(MessageBoxRequest, std::move_only_function<void()>, DialogShown) override {}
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

// A box belongs to a window of the application, which the window manager
// keeps it above: the open pop-up's (the splash), else the main window's,
// also while that is away (minimised, hidden): such a box shows on its own
// until the main window is back, and zenity is not attached to it.
TEST(NativeTest, ABoxBelongsToAWindowOfTheApplication) {
  struct Open {
    WindowKind kind;
    std::optional<std::uint64_t> x11;
    bool minimised = false;
    bool hidden = false;
  };
  struct Case {
    const char* name;
    std::vector<Open> windows;
    std::optional<std::uint64_t> asked_owner;
    std::optional<std::uint64_t> owner;
    bool on_screen = true;
  } cases[] = {
      {"over the pop-up", {{WindowKind::PopUp, 0x1a00007}}, std::nullopt, 0x1a00007},
      {"over the main window", {{WindowKind::Normal, 0x2c00003}}, std::nullopt, 0x2c00003},
      {"the pop-up before the main window", {{WindowKind::Normal, 0x2c00003}, {WindowKind::PopUp, 0x1a00007}},
       std::nullopt, 0x1a00007},
      {"a minimised main window", {{WindowKind::Normal, 0x2c00003, true}}, std::nullopt, 0x2c00003, false},
      {"a hidden main window", {{WindowKind::Normal, 0x2c00003, false, true}}, std::nullopt, 0x2c00003, false},
      {"a window on screen before one away",
       {{WindowKind::Normal, 0x2c00003, true}, {WindowKind::Normal, 0x3e00001}}, std::nullopt, 0x3e00001},
      {"a hidden pop-up is no owner", {{WindowKind::Normal, 0x2c00003}, {WindowKind::PopUp, 0x1a00007, false, true}},
       std::nullopt, 0x2c00003},
      {"a pop-up without an X11 window", {{WindowKind::PopUp, std::nullopt}}, std::nullopt, std::nullopt},
      {"an owner the request names", {{WindowKind::PopUp, 0x1a00007}}, 0x2c00003, 0x2c00003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    FakeMessageBoxes boxes;
    for (const Open& o : c.windows) {
      const WindowHandle window = open_window(t, o.kind);
      t.window(window)->set_x11_window_id(o.x11);
      if (o.minimised) (void)t->update_window(window, [](Window& w, App&) { w.minimize(); });
      if (o.hidden) (void)t->update_window(window, [](Window& w, App&) { w.hide(); });
    }
    t.run_until_parked();
    int closed = 0;
    std::thread::id on;
    Task<void> box = t->spawn(box_task(*t, boxes, {"t", "x", MessageLevel::Error, c.asked_owner}, &closed, &on));
    t.run_until_parked();
    const auto open = boxes.open_boxes();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].owner_x11, c.owner);
    EXPECT_EQ(open[0].owner_on_screen, c.on_screen);
    const auto args = ZenityMessageBoxes::arguments(open[0]);
    EXPECT_EQ(std::ranges::count(args, "--modal"), c.owner && c.on_screen ? 1 : 0);
  }
}

struct Pad {
  std::vector<std::string>* log;
  Element render(Window&, Context<Pad>&) {
    return div()
        .id("pad")
        .size(px(200), px(100))
        .on_click([log = log](const MouseUpEvent&, EventContext&) { log->push_back("click"); })
        .on_key_down([log = log](const KeyDownEvent& e, EventContext&) { log->push_back(e.key); })
        .on_scroll_wheel([log = log](const WheelEvent&, EventContext&) { log->push_back("wheel"); });
  }
};

// A window that logs what acts on it into `log`.
std::optional<WindowHandle> open_pad(TestApp& t, std::vector<std::string>& log) {
  auto window = t->open_window({}, [&log](Window&, App& cx) {
    return AnyView(cx.new_entity<Pad>([&log](auto&) { return Pad{&log}; }));
  });
  t.run_until_parked();
  return window ? std::optional<WindowHandle>(*window) : std::nullopt;
}

Task<void> pick_task(App& cx, FilePicker& picker, FileDialog dialog, std::optional<PickResult>* out) {
  PickResult r = co_await pick_path(cx, picker, std::move(dialog));
  out->emplace(std::move(r));
}

// While a box or a picker is open, the keys, clicks and wheel turns that
// reach the application's windows are the dialog's: none acts on a window
// (an Escape would close what lies under the dialog, a click would start a
// second one). Once it has closed they act again.
TEST(NativeTest, TheWindowsTakeNoInputWhileADialogIsOpen) {
  enum class Dialog { Box, Picker };
  struct Case {
    const char* name;
    Dialog dialog;
  } cases[] = {{"a box", Dialog::Box}, {"a picker", Dialog::Picker}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    std::vector<std::string> log;
    const auto window = open_pad(t, log);
    ASSERT_TRUE(window);
    const auto act = [&] {
      log.clear();
      t.simulate_click(*window, {20, 20});
      t.simulate_key(*window, "escape");
      t.simulate_input(*window, WheelEvent{.position = {20, 20}, .delta = {0, -3}});
      t.run_until_parked();
      return log;
    };
    ASSERT_EQ(act(), (std::vector<std::string>{"click", "escape", "wheel"}));

    FakeMessageBoxes boxes;
    FakePicker picker;
    int closed = 0;
    std::thread::id on;
    std::optional<PickResult> picked;
    Task<void> box;
    Task<void> pick;
    if (c.dialog == Dialog::Box) {
      box = t->spawn(box_task(*t, boxes, {"t", "x", MessageLevel::Error}, &closed, &on));
    } else {
      pick = t->spawn(pick_task(*t, picker, FileDialog{"t", {}, std::nullopt, PickKind::Folder, std::nullopt}, &picked));
    }
    t.run_until_parked();
    EXPECT_TRUE(t->native_dialog_shown());
    EXPECT_EQ(act(), std::vector<std::string>{});

    if (c.dialog == Dialog::Box) {
      ASSERT_TRUE(boxes.close_oldest());
    } else {
      ASSERT_TRUE(picker.answer(std::optional<fs::path>{}));
    }
    t.run_until_parked();
    EXPECT_FALSE(t->native_dialog_shown());
    EXPECT_EQ(act(), (std::vector<std::string>{"click", "escape", "wheel"}));
  }
}

// A dialog holds the windows' input only while a window of it is on screen:
// not before it shows (a program slow to start, or one that never shows
// anything), not while it is away (minimised, on another workspace), and not
// once it has gone, even before its program has ended.
TEST(NativeTest, ADialogHoldsInputOnlyWhileItIsOnScreen) {
  TestApp t;
  std::vector<std::string> log;
  const auto window = open_pad(t, log);
  ASSERT_TRUE(window);
  const auto clicks = [&] {
    log.clear();
    t.simulate_click(*window, {20, 20});
    t.run_until_parked();
    return log.size();
  };
  FakeMessageBoxes boxes(false);
  int closed = 0;
  std::thread::id on;
  Task<void> box = t->spawn(box_task(*t, boxes, {"t", "x", MessageLevel::Error}, &closed, &on));
  t.run_until_parked();
  ASSERT_EQ(boxes.open_boxes().size(), 1u);
  EXPECT_EQ(clicks(), 1u) << "a box not yet on screen held the window";

  // The reports come from the dialog's own thread.
  std::thread([&] { EXPECT_TRUE(boxes.show_oldest(true)); }).join();
  ASSERT_TRUE(run_until(t, [&] { return t->native_dialog_shown(); }));
  EXPECT_EQ(clicks(), 0u);
  std::thread([&] { EXPECT_TRUE(boxes.show_oldest(false)); }).join();
  ASSERT_TRUE(run_until(t, [&] { return !t->native_dialog_shown(); }));
  EXPECT_EQ(clicks(), 1u) << "a box gone from the screen held the window";

  // Shown again, then closed while on screen: its end ends the hold.
  std::thread([&] { EXPECT_TRUE(boxes.show_oldest(true)); }).join();
  ASSERT_TRUE(run_until(t, [&] { return t->native_dialog_shown(); }));
  std::thread([&] { EXPECT_TRUE(boxes.close_oldest()); }).join();
  ASSERT_TRUE(run_until(t, [&] { return closed == 1; }));
  EXPECT_FALSE(t->native_dialog_shown());
  EXPECT_EQ(clicks(), 1u);
}

// A box asked for again while the same one is open is not shown twice (each
// click on a failing button would stack one more): both requests finish when
// the player closes it. Another text, or another level, is another box.
TEST(NativeTest, TheSameBoxIsNotShownTwice) {
  TestApp t;
  FakeMessageBoxes boxes;
  const MessageBoxRequest folder{"Не удалось открыть папку", "Путь скопирован в буфер обмена:\n/m", MessageLevel::Warning};
  MessageBoxRequest other_text = folder;
  other_text.text += "2";
  MessageBoxRequest other_level = folder;
  other_level.level = MessageLevel::Error;
  int closed[4] = {};
  std::thread::id on;
  Task<void> tasks[] = {
      t->spawn(box_task(*t, boxes, folder, &closed[0], &on)),
      t->spawn(box_task(*t, boxes, folder, &closed[1], &on)),
      t->spawn(box_task(*t, boxes, other_text, &closed[2], &on)),
      t->spawn(box_task(*t, boxes, other_level, &closed[3], &on)),
  };
  t.run_until_parked();
  ASSERT_EQ(boxes.open_boxes().size(), 3u);

  ASSERT_TRUE(boxes.close_oldest());
  t.run_until_parked();
  EXPECT_EQ(closed[0], 1);
  EXPECT_EQ(closed[1], 1);
  EXPECT_EQ(closed[2], 0);
  EXPECT_TRUE(t->native_dialog_shown());  // the other two

  // Closed, the box may show again.
  Task<void> again = t->spawn(box_task(*t, boxes, folder, &closed[0], &on));
  t.run_until_parked();
  EXPECT_EQ(boxes.open_boxes().size(), 3u);
}

// One picker at a time: another asked for while one is open is not started
// and finishes with nothing; once the first has answered, a picker opens again.
TEST(NativeTest, OnePickerAtATime) {
  TestApp t;
  FakePicker picker;
  const FileDialog dialog{"Выберите папку для игры", {}, std::nullopt, PickKind::Folder, std::nullopt};
  std::optional<PickResult> first;
  std::optional<PickResult> second;
  Task<void> a = t->spawn(pick_task(*t, picker, dialog, &first));
  Task<void> b = t->spawn(pick_task(*t, picker, dialog, &second));
  t.run_until_parked();
  EXPECT_EQ(picker.pending().size(), 1u);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, std::nullopt);

  ASSERT_TRUE(picker.answer(std::optional<fs::path>("/srv/game")));
  t.run_until_parked();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(**first, std::optional<fs::path>("/srv/game"));

  std::optional<PickResult> third;
  Task<void> c = t->spawn(pick_task(*t, picker, dialog, &third));
  t.run_until_parked();
  EXPECT_EQ(picker.pending().size(), 1u);
  EXPECT_FALSE(third.has_value());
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
  void answer(const std::string& output, int code) { behave("cat '" + (m_dir / "output").string() + "'\nexit " + std::to_string(code) + "\n", output); }
  // A stand-in that records its arguments and the display backend it was
  // given, then runs `body` (shell), with `output` in the file "output".
  void behave(const std::string& body, const std::string& output = "") {
    std::ofstream(m_dir / "output") << output;
    const fs::path script = m_dir / "zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (m_dir / "args").string() << "'\n"
                          << "printf '%s' \"${GDK_BACKEND-unset}\" > '" << (m_dir / "backend").string() << "'\n"
                          << body;
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(m_dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
      // Attached once it is back, by the keeper.
      {"its owner away", {"t", "i", MessageLevel::Error, 0x1a00007, false},
       {"--error", "--no-markup", "--title=t", "--text=i"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("", 0);
    EXPECT_TRUE(ZenityMessageBoxes().run(c.request));
    EXPECT_EQ(argv(), c.argv);
    // A box kept above an X11 window of ours shows on X11 too, also in a
    // Wayland session, where the window manager and the keeper see it.
    EXPECT_EQ(read("backend"), c.request.owner_x11 ? "x11" : "unset");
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

// A box zenity did not show is shown another way (SDL's): zenity not found,
// its arguments refused, an error, no display to open, a crash. A box the
// player closed (OK, Escape) is closed.
TEST_F(FakeZenity, ABoxZenityDidNotShowIsShownAnotherWay) {
  struct Case {
    const char* name;
    std::string body;
    bool shown;
  } cases[] = {
      {"closed with OK", "exit 0\n", true},
      {"closed with Escape or the window's close", "exit 1\n", true},
      {"GTK chatter, then closed", "echo 'Gtk-Message: 12:00:00.000: GtkDialog mapped without a transient parent' >&2\nexit 1\n", true},
      {"no display to open", "echo '(zenity:4242): Gtk-WARNING **: 12:00:00.000: cannot open display: :7' >&2\nexit 1\n", false},
      {"arguments refused", "exit 255\n", false},
      {"another error", "exit 3\n", false},
      {"crashed", "kill -SEGV $$\n", false},
      {"killed by someone else", "kill -TERM $$\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    behave(c.body);
    EXPECT_EQ(ZenityMessageBoxes().run({"t", "x", MessageLevel::Error}), c.shown);
  }
}

// zenity starts as a new program does: with no signal blocked or ignored
// that the launcher's thread had (a launcher started with SIGTERM ignored
// would otherwise leave its dialogs behind at its end).
TEST_F(FakeZenity, StartsWithNoSignalBlockedOrIgnored) {
  // Read by the program that replaces the shell, with the signals it was
  // given: the shell itself blocks signals for a moment while it waits.
  behave("exec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + (m_dir / "signals").string() + "'\n");
  std::thread([&] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    sigaction(SIGHUP, &ignore, &before);
    EXPECT_TRUE(ZenityMessageBoxes().run({"t", "x", MessageLevel::Error}));
    sigaction(SIGHUP, &before, nullptr);
  }).join();
  const std::string signals = read("signals");
  ASSERT_NE(signals.find("SigBlk"), std::string::npos) << signals;
  for (std::size_t at = 0; (at = signals.find(':', at)) != std::string::npos; ++at) {
    const std::uint64_t mask = std::strtoull(signals.c_str() + at + 1, nullptr, 16);
    EXPECT_EQ(mask & ((1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1))), 0u) << signals;
  }
}

// A dialog is over when its program ends, whatever it left behind holding
// its output: the answer written before the end is taken, the program is
// reaped at once, and nothing waits for what it left.
TEST_F(FakeZenity, ADialogIsOverWhenItsProgramEnds) {
  const fs::path left = m_dir / "left";
  const std::string leave = "sleep 600 & echo $! > '" + left.string() + "'\necho $$ > '" + (m_dir / "self").string() + "'\n";
  struct Case {
    const char* name;
    bool picker;
  } cases[] = {{"a box", false}, {"a picker", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    behave(leave + (c.picker ? "echo /srv/game\n" : "") + "exit 0\n");
    std::atomic<bool> over = false;
    std::optional<PickResult> picked;
    std::thread dialog([&] {
      if (c.picker) {
        picked = ZenityPicker().run(FileDialog{"t", {}, std::nullopt, PickKind::Folder, std::nullopt});
      } else {
        EXPECT_TRUE(ZenityMessageBoxes().run({"t", "x", MessageLevel::Error}));
      }
      over = true;
    });
    for (int i = 0; i < 1000 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t leftover = std::atoi(read("left").c_str());
    const pid_t self = std::atoi(read("self").c_str());
    EXPECT_TRUE(over) << "the dialog waited for what its program left behind";
    if (leftover > 0) kill(leftover, SIGKILL);
    dialog.join();
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(self))) << "the program was not reaped";
    if (c.picker) {
      ASSERT_TRUE(picked && picked->has_value());
      EXPECT_EQ(**picked, fs::path("/srv/game"));
    }
  }
}

TEST_F(FakeZenity, MissingPickerIsAnErrorToShow) {
  const PickResult r = ZenityPicker("qh-no-such-picker").run(FileDialog{"t", {}, std::nullopt, PickKind::File, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PickerErrorKind::Unavailable);
  EXPECT_NE(r.error().message.find("qh-no-such-picker"), std::string::npos);
}

// A zenity that stays open until it is ended, with its process number
// recorded (one a line) in `pids`.
class LingeringZenity : public FakeZenity {
 protected:
  void SetUp() override {
    FakeZenity::SetUp();
    const fs::path script = m_dir / "zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo $$ >> '" << (m_dir / "pids").string() << "'\n"
                          << "exec sleep 600\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::vector<pid_t> pids() const {
    std::ifstream in(m_dir / "pids");
    std::vector<pid_t> out;
    for (pid_t pid = 0; in >> pid;) out.push_back(pid);
    return out;
  }
  bool started(std::size_t count) const {
    return wait_for([&] { return pids().size() >= count; });
  }
  // Gone, or a zombie nobody has reaped yet.
  static bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  }
  template <class Pred>
  static bool wait_for(Pred done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
};

// The application's end ends every zenity box and picker it has open, and
// their waiting threads report them closed: a box so ended is not shown
// another way.
TEST_F(LingeringZenity, TheApplicationsEndEndsItsDialogs) {
  std::atomic<int> ran = -1;
  std::thread direct([&] { ran = ZenityMessageBoxes().run({"t", "x", MessageLevel::Error}) ? 1 : 0; });
  std::atomic<bool> box_closed = false;
  std::atomic<bool> picker_done = false;
  ZenityMessageBoxes boxes;
  boxes.show({"Quendarholm Launcher", "Ошибка авторизации: x", MessageLevel::Information, 0x2c00003},
             [&] { box_closed = true; }, {});
  ZenityPicker picker;
  picker.pick(FileDialog{"Выберите папку для игры", {}, std::nullopt, PickKind::Folder, std::nullopt},
              [&](PickResult r) {
                EXPECT_FALSE(r.has_value() && r->has_value()) << "nothing was chosen";
                picker_done = true;
              },
              {});
  ASSERT_TRUE(started(3));
  end_native_dialogs();
  EXPECT_TRUE(wait_for([&] { return box_closed && picker_done && ran >= 0; }));
  direct.join();
  EXPECT_EQ(ran, 1) << "a box the application's end closed counted as not shown";
  for (const pid_t pid : pids()) EXPECT_TRUE(ended(pid)) << pid;
}

// A zenity ends with the thread that started it, and so with the launcher
// however it ends (killed outright too): no box of the launcher's outlives it.
TEST_F(LingeringZenity, AZenityEndsWithTheThreadThatStartedIt) {
  std::expected<pid_t, int> spawned = std::unexpected(0);
  std::thread([&] { spawned = detail::spawn_zenity("zenity", {"--error"}, -1); }).join();
  ASSERT_TRUE(spawned) << spawned.error();
  siginfo_t info{};
  const bool ended = wait_for([&] {
    info = {};
    return waitid(P_PID, static_cast<id_t>(*spawned), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  });
  if (!ended) kill(*spawned, SIGKILL);
  const int status = detail::wait_zenity(*spawned);
  EXPECT_TRUE(ended) << "zenity outlived the thread that started it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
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
