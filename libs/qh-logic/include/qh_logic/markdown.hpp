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

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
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
//
// A converted text is one RichText: its blocks, runs and list items live in a few
// flat tables over one text buffer, so that it takes a few bytes per run and per
// line besides the text itself. RichBlock, RichListItem, RichRuns and RichRun are
// views into it, valid while the RichText lives:
//
//   for (const RichBlock block : text) {
//     if (block.kind() == RichBlock::Kind::Paragraph)
//       for (const RichRuns line : block.lines())
//         for (const RichRun run : line) draw(run.text, run.bold, run.link);
//   }

struct RunLink {
  enum class Kind : std::uint8_t { Url, Modal };
  Kind kind = Kind::Url;
  std::string text;  // the href value, or the in-app target's name
  friend bool operator==(const RunLink&, const RunLink&) = default;
};

enum class RunMark : std::uint8_t { None = 0, Bold = 1, Link = 2, Spoiler = 3 };

// One run: its text and style.
struct RichRun {
  std::string_view text;  // whitespace already collapsed; "\n" for a line break in a block
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool spoiler = false;               // spoiler_id != 0
  std::uint32_t spoiler_id = 0;       // innermost enclosing spoiler, numbered from 1 per call
  const RunLink* link = nullptr;      // target of the enclosing link
  std::uint32_t link_id = 0;          // groups the runs of one link within one block
  RunMark innermost = RunMark::None;  // the last opened of bold, link and spoiler
  // Links compare by target.
  friend bool operator==(const RichRun& a, const RichRun& b);
};

class RichText;
// The storage of a RichText (not for use outside the text rules).
namespace rich {
class Writer;
// The style of a run as a RichText keeps it, once for all runs that share it.
struct RunStyle {
  std::uint32_t spoiler_id = 0;
  std::uint32_t link_id = 0;
  std::uint32_t link = 0;  // 1 + the link's index in its RichText; 0 without a link
  std::uint8_t flags = 0;  // kBold | kItalic | kStrike
  RunMark innermost = RunMark::None;
  static constexpr std::uint8_t kBold = 1, kItalic = 2, kStrike = 4;
  friend bool operator==(const RunStyle&, const RunStyle&) = default;
};
}  // namespace rich

// A sequence of runs: a heading's, a quote's, a list item's or one paragraph line.
class RichRuns {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RichRun;
    using difference_type = std::ptrdiff_t;
    using reference = RichRun;
    using pointer = void;
    iterator() = default;
    iterator(const RichText* text, std::uint32_t index) : m_text(text), m_index(index) {}
    RichRun operator*() const;
    iterator& operator++() {
      ++m_index;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++m_index;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }

   private:
    const RichText* m_text = nullptr;
    std::uint32_t m_index = 0;
  };

  RichRuns() = default;
  RichRuns(const RichText* text, std::uint32_t begin, std::uint32_t end) : m_text(text), m_begin(begin), m_end(end) {}
  [[nodiscard]] iterator begin() const { return {m_text, m_begin}; }
  [[nodiscard]] iterator end() const { return {m_text, m_end}; }
  [[nodiscard]] std::size_t size() const { return m_end - m_begin; }
  [[nodiscard]] bool empty() const { return m_begin == m_end; }
  [[nodiscard]] RichRun operator[](std::size_t k) const { return *iterator(m_text, m_begin + static_cast<std::uint32_t>(k)); }
  // The runs copied into a list (their texts still point into the RichText).
  [[nodiscard]] std::vector<RichRun> to_vector() const { return {begin(), end()}; }

 private:
  const RichText* m_text = nullptr;
  std::uint32_t m_begin = 0, m_end = 0;
};

class RichListItem;

// The items of one list, or the children of one item, in order.
class RichListItems {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RichListItem;
    using difference_type = std::ptrdiff_t;
    using reference = RichListItem;
    using pointer = void;
    iterator() = default;
    iterator(const RichText* text, std::uint32_t index) : m_text(text), m_index(index) {}
    RichListItem operator*() const;
    iterator& operator++();
    friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }

   private:
    const RichText* m_text = nullptr;
    std::uint32_t m_index = 0;
  };

  RichListItems() = default;
  RichListItems(const RichText* text, std::uint32_t begin, std::uint32_t end) : m_text(text), m_begin(begin), m_end(end) {}
  [[nodiscard]] iterator begin() const { return {m_text, m_begin}; }
  [[nodiscard]] iterator end() const { return {m_text, m_end}; }
  [[nodiscard]] bool empty() const { return m_begin == m_end; }
  // Counts the items (a walk over them).
  [[nodiscard]] std::size_t size() const;
  // Calls f(RichListItem) for each item and, after each, the items nested in it,
  // depth first (which is document order), without recursion.
  template <class F>
  void for_each_depth_first(F&& f) const;

 private:
  const RichText* m_text = nullptr;
  std::uint32_t m_begin = 0, m_end = 0;
};

class RichListItem {
 public:
  RichListItem(const RichText* text, std::uint32_t index) : m_text(text), m_index(index) {}
  [[nodiscard]] RichRuns runs() const;
  // The items of lists nested in this item.
  [[nodiscard]] RichListItems children() const;

 private:
  const RichText* m_text;
  std::uint32_t m_index;
};

// The lines of a paragraph.
class RichLines {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RichRuns;
    using difference_type = std::ptrdiff_t;
    using reference = RichRuns;
    using pointer = void;
    iterator() = default;
    iterator(const RichText* text, std::uint32_t first_run, std::uint32_t first_line, std::uint32_t line)
        : m_text(text), m_first_run(first_run), m_first_line(first_line), m_line(line) {}
    RichRuns operator*() const;
    iterator& operator++() {
      ++m_line;
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.m_line == b.m_line; }

   private:
    const RichText* m_text = nullptr;
    std::uint32_t m_first_run = 0, m_first_line = 0, m_line = 0;
  };

  RichLines() = default;
  RichLines(const RichText* text, std::uint32_t first_run, std::uint32_t begin, std::uint32_t end)
      : m_text(text), m_first_run(first_run), m_begin(begin), m_end(end) {}
  [[nodiscard]] iterator begin() const { return {m_text, m_first_run, m_begin, m_begin}; }
  [[nodiscard]] iterator end() const { return {m_text, m_first_run, m_begin, m_end}; }
  [[nodiscard]] std::size_t size() const { return m_end - m_begin; }
  [[nodiscard]] bool empty() const { return m_begin == m_end; }
  [[nodiscard]] RichRuns operator[](std::size_t k) const { return *iterator(m_text, m_first_run, m_begin, m_begin + static_cast<std::uint32_t>(k)); }
  [[nodiscard]] RichRuns back() const { return (*this)[size() - 1]; }

 private:
  const RichText* m_text = nullptr;
  std::uint32_t m_first_run = 0, m_begin = 0, m_end = 0;
};

class RichBlock {
 public:
  enum class Kind : std::uint8_t { Heading, Paragraph, List, Quote };
  RichBlock(const RichText* text, std::uint32_t index) : m_text(text), m_index(index) {}
  [[nodiscard]] Kind kind() const;
  [[nodiscard]] std::uint8_t level() const;  // a heading's: 1..3
  [[nodiscard]] RichRuns runs() const;       // a heading's or a quote's; empty for others
  [[nodiscard]] RichLines lines() const;     // a paragraph's (a line may be empty)
  [[nodiscard]] RichListItems items() const;  // a list's

 private:
  const RichText* m_text;
  std::uint32_t m_index;
};

class RichText {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RichBlock;
    using difference_type = std::ptrdiff_t;
    using reference = RichBlock;
    using pointer = void;
    iterator() = default;
    iterator(const RichText* text, std::uint32_t index) : m_text(text), m_index(index) {}
    RichBlock operator*() const { return {m_text, m_index}; }
    iterator& operator++() {
      ++m_index;
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }

   private:
    const RichText* m_text = nullptr;
    std::uint32_t m_index = 0;
  };
  using const_iterator = iterator;

  [[nodiscard]] iterator begin() const { return {this, 0}; }
  [[nodiscard]] iterator end() const { return {this, static_cast<std::uint32_t>(m_blocks.size())}; }
  [[nodiscard]] std::size_t size() const { return m_blocks.size(); }
  [[nodiscard]] bool empty() const { return m_blocks.empty(); }
  [[nodiscard]] RichBlock operator[](std::size_t k) const { return {this, static_cast<std::uint32_t>(k)}; }
  // Same blocks, runs, texts and styles.
  friend bool operator==(const RichText& a, const RichText& b);

 private:
  friend class RichRuns;
  friend class RichListItem;
  friend class RichListItems;
  friend class RichLines;
  friend class RichBlock;
  friend class rich::Writer;

  using Style = rich::RunStyle;
  struct Run {
    std::uint32_t end;    // its text runs from the previous run's end to here
    std::uint32_t style;  // into m_styles
  };
  struct Item {
    std::uint32_t runs_begin, runs_end;
    std::uint32_t end;  // one past its last descendant (items are kept in document order)
  };
  struct Block {
    RichBlock::Kind kind;
    std::uint8_t level;
    std::uint32_t begin, end;  // runs (heading, quote), lines (paragraph) or items (list)
    std::uint32_t first_run;   // paragraph: where its first line starts
  };

  std::string m_text;
  std::vector<Style> m_styles;
  std::vector<RunLink> m_links;
  std::vector<Run> m_runs;
  std::vector<std::uint32_t> m_line_ends;  // one past each paragraph line's last run
  std::vector<Item> m_items;
  std::vector<Block> m_blocks;
};

inline RichRun RichRuns::iterator::operator*() const {
  const RichText& t = *m_text;
  const RichText::Run& run = t.m_runs[m_index];
  const std::uint32_t from = m_index == 0 ? 0 : t.m_runs[m_index - 1].end;
  const RichText::Style& s = t.m_styles[run.style];
  RichRun out;
  out.text = std::string_view(t.m_text).substr(from, run.end - from);
  out.bold = (s.flags & RichText::Style::kBold) != 0;
  out.italic = (s.flags & RichText::Style::kItalic) != 0;
  out.strike = (s.flags & RichText::Style::kStrike) != 0;
  out.spoiler = s.spoiler_id != 0;
  out.spoiler_id = s.spoiler_id;
  out.link = s.link == 0 ? nullptr : &t.m_links[s.link - 1];
  out.link_id = s.link_id;
  out.innermost = s.innermost;
  return out;
}

inline RichListItem RichListItems::iterator::operator*() const { return {m_text, m_index}; }
inline RichListItems::iterator& RichListItems::iterator::operator++() {
  m_index = m_text->m_items[m_index].end;
  return *this;
}
inline RichRuns RichListItem::runs() const {
  const auto& item = m_text->m_items[m_index];
  return {m_text, item.runs_begin, item.runs_end};
}
inline RichListItems RichListItem::children() const { return {m_text, m_index + 1, m_text->m_items[m_index].end}; }

// Items are kept in document order, each followed by its descendants.
template <class F>
void RichListItems::for_each_depth_first(F&& f) const {
  for (std::uint32_t i = m_begin; i < m_end; ++i) f(RichListItem(m_text, i));
}
inline RichRuns RichLines::iterator::operator*() const {
  return {m_text, m_line == m_first_line ? m_first_run : m_text->m_line_ends[m_line - 1], m_text->m_line_ends[m_line]};
}
inline RichBlock::Kind RichBlock::kind() const { return m_text->m_blocks[m_index].kind; }
inline std::uint8_t RichBlock::level() const { return m_text->m_blocks[m_index].level; }
inline RichRuns RichBlock::runs() const {
  const auto& b = m_text->m_blocks[m_index];
  if (b.kind != Kind::Heading && b.kind != Kind::Quote) return {m_text, 0, 0};
  return {m_text, b.begin, b.end};
}
inline RichLines RichBlock::lines() const {
  const auto& b = m_text->m_blocks[m_index];
  if (b.kind != Kind::Paragraph) return {m_text, 0, 0, 0};
  return {m_text, b.first_run, b.begin, b.end};
}
inline RichListItems RichBlock::items() const {
  const auto& b = m_text->m_blocks[m_index];
  if (b.kind != Kind::List) return {m_text, 0, 0};
  return {m_text, b.begin, b.end};
}

// Reads the restricted HTML leniently (unknown tags are ignored with their text kept,
// crossing and unclosed tags are accepted); empty for empty or whitespace-only input.
// Texts longer than 256 MiB are read up to that length.
[[nodiscard]] RichText html_to_rich_text(std::string_view html);
// markdown_to_html followed by html_to_rich_text.
[[nodiscard]] RichText markdown_to_rich_text(std::string_view markdown);

}  // namespace qh_logic::markdown
