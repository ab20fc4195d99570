// Feeds arbitrary bytes to the Markdown dialect and the HTML reader: every result is
// valid UTF-8, the HTML never holds a line feed, and nothing crashes or trips the
// sanitizers (deep nesting included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qh_logic/markdown.hpp"

namespace {

using namespace qh_logic::markdown;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void check_runs(RichRuns runs) {
  for (const RichRun& run : runs) {
    check(valid_utf8(run.text));
    check(run.spoiler == (run.spoiler_id != 0));
    check((run.link != nullptr) == (run.link_id != 0));
    if (run.link) check(valid_utf8(run.link->text));
  }
}

void check_items(RichListItems items) {
  std::vector<RichListItem> work(items.begin(), items.end());
  while (!work.empty()) {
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
  check(valid_utf8(html));
  check(html.find('\n') == std::string::npos);

  const std::string modal = changelog_modal_links(html);
  check(valid_utf8(modal));
  check_blocks(html_to_rich_text(modal));

  check_blocks(html_to_rich_text(input));

  const std::string plain = markdown_to_plain_text(input);
  check(valid_utf8(plain));
  check(trim_text(plain).size() == plain.size());
  return 0;
}
