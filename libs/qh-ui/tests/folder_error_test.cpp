// The warning shown when the file manager cannot open a folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <qh_gui/services.hpp>

#include "qh_ui/modals/settings/parts.hpp"
#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

class FolderError : public qh_ui::testing::StoreTest {
 protected:
  // Installs the test's own clipboard before a test body runs, so the code under test writes where
  // the test can read.
  FolderError() { t->global_or_default<qh_gui::ElementServices>().clipboard = clipboard; }
  std::shared_ptr<qh_gui::MemoryClipboard> clipboard = std::make_shared<qh_gui::MemoryClipboard>();
};

TEST_F(FolderError, PutsThePathOnTheClipboardAndSaysWhereItIs) {
  // Only a path with something besides whitespace is copied and named in the text. Blankness
  // decides that and nothing is trimmed: " /tmp/a b " keeps its outer spaces, while " \t\n" counts
  // as no path.
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> clipboard;
    std::string text;
  } cases[] = {
      {"a path", "/home/игрок/.quendarholm/logs", "/home/игрок/.quendarholm/logs",
       "Не удалось открыть папку в файловом менеджере.\n\nПуть скопирован в буфер обмена:\n"
       "/home/игрок/.quendarholm/logs"},
      {"a path with spaces kept as it is", " /tmp/a b ", " /tmp/a b ",
       "Не удалось открыть папку в файловом менеджере.\n\nПуть скопирован в буфер обмена:\n /tmp/a b "},
      {"an empty path", "", "before", "Не удалось открыть папку в файловом менеджере."},
      {"a blank path", " \t\n", "before", "Не удалось открыть папку в файловом менеджере."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker shows that an empty or blank path leaves the user's clipboard alone.
    clipboard->write_text("before");
    qh_ui::modals::settings::parts::show_open_folder_error(*t, c.path);
    run();
    EXPECT_EQ(clipboard->read_text(), c.clipboard);
    const auto open = boxes->open_boxes();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].title, "Не удалось открыть папку");
    EXPECT_EQ(open[0].text, c.text);
    EXPECT_EQ(open[0].level, qh_gui::MessageLevel::Warning);
    // The cases share one fixture, so the box has to be closed and the closing run before the next
    // case can expect exactly one.
    EXPECT_TRUE(boxes->close_oldest());
    run();
  }
}

TEST_F(FolderError, TwoFailuresShowTwoBoxes) {
  qh_ui::modals::settings::parts::show_open_folder_error(*t, "/a");
  qh_ui::modals::settings::parts::show_open_folder_error(*t, "/b");
  run();
  // The second warning does not replace the first, but the clipboard holds just one text, so the
  // later path remains.
  EXPECT_EQ(boxes->open_boxes().size(), 2u);
  EXPECT_EQ(clipboard->read_text(), "/b");
}

}  // namespace

}  // namespace QH_TEST_FILE
