// The Markdown dialect of news posts and changelogs, and the rich-text form the
// interface draws.
//
//   markdown_to_html("# Title\n**bold** [site](https://x.org)")
//     // "<h1>Title</h1><strong>bold</strong> <a href=\"https://x.org\" target=\"_blank\"
//     //  rel=\"noopener\">site</a>"
//   html_to_rich_text(markdown_to_html(text))  // == markdown_to_rich_text(text)
//   markdown_to_plain_text("## **News**")      // "News"
//
// Every function is pure and total: any input gives a result, never an error. Input
// that is not valid UTF-8 is read with each invalid byte as U+FFFD, so results are
// always valid UTF-8. Every pass is linear in the input apart from each emphasis
// delimiter searching the rest of its own line.
//
// Link addresses are found as the text stands after the headings, before the emphasis,
// strike and spoiler markers are read, and come back unchanged. A bare address runs
// from "https://" or "http://" to the first space character, quotation mark or angle
// bracket, so markers at its end belong to it: "https://x.org/wiki/Foo_" keeps its
// "_", "https://a/**b**" its stars and "https://x.org/~user~" its "~". The one
// exception is a final "||" that closes a spoiler opened before the address on its
// line: "||https://a/b||" is a spoiler around a link to "https://a/b".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qh_logic::markdown {

// The space characters of the presentation rules: U+0009..U+000D, U+0020, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
[[nodiscard]] bool is_text_space(char32_t c);
// The text without space characters at both ends / at its start.
[[nodiscard]] std::string_view trim_text(std::string_view text);
[[nodiscard]] std::string_view trim_text_start(std::string_view text);

// Restricted HTML (h1-h3, strong, em, del, a, ul, li, blockquote, spoiler span, br);
// empty for an empty input; never holds a line feed.
[[nodiscard]] std::string markdown_to_html(std::string_view markdown);
// Turns "[TEXT](modal:NAME)" in a result of markdown_to_html into in-app links.
[[nodiscard]] std::string changelog_modal_links(std::string_view html);
// The text without markers, trimmed (titles of news posts).
[[nodiscard]] std::string markdown_to_plain_text(std::string_view markdown);

// Pairs of `delimiter` on one line become opening text, content, closing text; a
// delimiter without a partner on its line leaves its first character and the scan
// moves on by one character.
[[nodiscard]] std::string replace_delimited(std::string_view text, std::string_view delimiter,
                                            std::string_view opening, std::string_view closing);
// Drops `marker` and the space characters after it where it starts the text or a line
// and at least one space character follows it.
[[nodiscard]] std::string replace_at_word_start(std::string_view text, std::string_view marker);

// ---- Rich text ----

struct RunLink {
  enum class Kind : std::uint8_t { Url, Modal };
  Kind kind = Kind::Url;
  std::string text;  // the href value, or the in-app target's name
  friend bool operator==(const RunLink&, const RunLink&) = default;
};

enum class RunMark : std::uint8_t { None = 0, Bold = 1, Link = 2, Spoiler = 3 };

struct RichRun {
  std::string text;  // whitespace already collapsed; "\n" for a line break in a block
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool spoiler = false;           // spoiler_id != 0
  std::uint32_t spoiler_id = 0;   // innermost enclosing spoiler, numbered from 1 per call
  std::optional<RunLink> link;    // target of the enclosing link
  std::uint32_t link_id = 0;      // groups the runs of one link within one block
  RunMark innermost = RunMark::None;  // the last opened of bold, link and spoiler
  friend bool operator==(const RichRun&, const RichRun&) = default;
};

struct RichListItem {
  std::vector<RichRun> runs;
  std::vector<RichListItem> children;  // items of lists nested in this item

  RichListItem() = default;
  RichListItem(std::vector<RichRun> r, std::vector<RichListItem> c) : runs(std::move(r)), children(std::move(c)) {}
  RichListItem(RichListItem&&) noexcept = default;
  RichListItem& operator=(RichListItem&&) noexcept = default;
  RichListItem(const RichListItem&) = default;
  RichListItem& operator=(const RichListItem&) = default;
  // Frees nested items with a work list, so lists nested tens of thousands deep do
  // not exhaust the stack.
  ~RichListItem();
  friend bool operator==(const RichListItem&, const RichListItem&) = default;
};

struct RichBlock {
  struct Heading {
    std::vector<RichRun> runs;
    std::uint8_t level = 1;  // 1..3
    friend bool operator==(const Heading&, const Heading&) = default;
  };
  struct Paragraph {
    std::vector<std::vector<RichRun>> lines;  // a line may be empty
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
  };
  struct List {
    std::vector<RichListItem> items;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Quote {
    std::vector<RichRun> runs;
    friend bool operator==(const Quote&, const Quote&) = default;
  };
  std::variant<Heading, Paragraph, List, Quote> value;
  friend bool operator==(const RichBlock&, const RichBlock&) = default;
};

// Reads the restricted HTML leniently (unknown tags are ignored with their text kept,
// crossing and unclosed tags are accepted); empty for empty or whitespace-only input.
[[nodiscard]] std::vector<RichBlock> html_to_rich_text(std::string_view html);
// markdown_to_html followed by html_to_rich_text.
[[nodiscard]] std::vector<RichBlock> markdown_to_rich_text(std::string_view markdown);

}  // namespace qh_logic::markdown
