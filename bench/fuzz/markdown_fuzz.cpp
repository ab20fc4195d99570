// Feeds arbitrary bytes to the Markdown dialect and the HTML reader: every result is
// valid UTF-8, the HTML never holds a line feed, and nothing crashes or trips the
// sanitizers (deep nesting included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qh_base/utf8.hpp"
#include "qh_logic/markdown.hpp"

namespace {

using namespace qh_logic::markdown;

using qh_base::is_valid_utf8;

// Aborts instead of using assert, so the check also holds in builds with NDEBUG and the fuzzer
// records the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// An id of 0 stands for no spoiler or no link, so each id must agree with its flag or pointer.
void check_runs(RichRuns runs) {
  for (const RichRun& run : runs) {
    check(is_valid_utf8(run.text));
    check(run.spoiler == (run.spoiler_id != 0));
    check((run.link != nullptr) == (run.link_id != 0));
    if (run.link) check(is_valid_utf8(run.link->text));
  }
}

void check_items(RichListItems items) {
  // The items wait on a heap-held stack rather than in recursive calls, so deeply nested lists
  // cannot exhaust this checker's own call stack.
  std::vector<RichListItem> work(items.begin(), items.end());
  while (!work.empty()) {
    // Copied out first, because pop_back destroys the last element.
    const RichListItem item = work.back();
    work.pop_back();
    check_runs(item.runs());
    for (const RichListItem child : item.children()) work.push_back(child);
  }
}

void check_blocks(const RichText& blocks) {
  for (const RichBlock block : blocks) {
    switch (block.kind()) {
      case RichBlock::Kind::Heading:
        check(block.level() >= 1 && block.level() <= 3);
        check_runs(block.runs());
        break;
      case RichBlock::Kind::Paragraph:
        for (const RichRuns line : block.lines()) check_runs(line);
        break;
      case RichBlock::Kind::List: check_items(block.items()); break;
      case RichBlock::Kind::Quote: check_runs(block.runs()); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string html = markdown_to_html(input);
  check(is_valid_utf8(html));
  check(html.find('\n') == std::string::npos);

  const std::string modal = changelog_modal_links(html);
  check(is_valid_utf8(modal));
  check_blocks(html_to_rich_text(modal));

  // The raw input goes to the HTML reader too, so that it meets markup which did not come out of
  // markdown_to_html.
  check_blocks(html_to_rich_text(input));

  const std::string plain = markdown_to_plain_text(input);
  check(is_valid_utf8(plain));
  // Equal sizes mean that trimming again found nothing to cut.
  check(trim_text(plain).size() == plain.size());
  return 0;
}
