// The lenient reader of the restricted HTML: tokens, a tree of nodes in one arena,
// then blocks of runs written into one RichText. Nothing recurses as deep as the
// input nests: the open-element stack, the block builder and the freeing of nested
// list items all use explicit work lists.
//
// Memory stays a small multiple of the input: text outside any block (headings,
// lists, items, quotes) goes straight into the paragraph being written, line by
// line, and a block's subtree is kept only until the block closes; it is then
// written out and its nodes and text are dropped. A list at the top writes each of
// its items (with their nested lists) once the next one opens. Runs are kept as a style number
// and a slice of one work buffer until they are written.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <qh_base/ascii.hpp>
#include <qh_base/utf8.hpp>

#include "qh_logic/markdown.hpp"
#include "qh_paths/text.hpp"
#include "utf8.hpp"

namespace qh_logic::markdown {

bool operator==(const RichRun& a, const RichRun& b) {
  const bool same_link = (a.link == nullptr) == (b.link == nullptr) && (a.link == nullptr || *a.link == *b.link);
  return a.text == b.text && a.bold == b.bold && a.italic == b.italic && a.strike == b.strike &&
         a.spoiler == b.spoiler && a.spoiler_id == b.spoiler_id && same_link && a.link_id == b.link_id &&
         a.innermost == b.innermost;
}

std::size_t RichListItems::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

namespace {

bool same_runs(RichRuns a, RichRuns b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Items of two lists in document order: the same runs and the same shape.
bool same_items(RichListItems a, RichListItems b) {
  std::vector<std::pair<RichListItems::iterator, RichListItems::iterator>> ia{{a.begin(), a.end()}}, ib{{b.begin(), b.end()}};
  while (!ia.empty()) {
    auto& [a_at, a_end] = ia.back();
    auto& [b_at, b_end] = ib.back();
    if ((a_at == a_end) != (b_at == b_end)) return false;
    if (a_at == a_end) {
      ia.pop_back();
      ib.pop_back();
      continue;
    }
    const RichListItem x = *a_at, y = *b_at;
    ++a_at;
    ++b_at;
    if (!same_runs(x.runs(), y.runs())) return false;
    const RichListItems cx = x.children(), cy = y.children();
    ia.emplace_back(cx.begin(), cx.end());
    ib.emplace_back(cy.begin(), cy.end());
  }
  return true;
}

}  // namespace

bool operator==(const RichText& a, const RichText& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const RichBlock x = a[k], y = b[k];
    if (x.kind() != y.kind() || x.level() != y.level()) return false;
    switch (x.kind()) {
      case RichBlock::Kind::Heading:
      case RichBlock::Kind::Quote:
        if (!same_runs(x.runs(), y.runs())) return false;
        break;
      case RichBlock::Kind::Paragraph: {
        const RichLines lx = x.lines(), ly = y.lines();
        if (lx.size() != ly.size()) return false;
        for (std::size_t l = 0; l < lx.size(); ++l) {
          if (!same_runs(lx[l], ly[l])) return false;
        }
        break;
      }
      case RichBlock::Kind::List:
        if (!same_items(x.items(), y.items())) return false;
        break;
    }
  }
  return true;
}

namespace {

using detail::append_utf8;

constexpr std::uint32_t kNone = 0xFFFFFFFF;

bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }

// ---- Tokens ----

struct Attribute {
  std::string name;
  std::string value;
};

// The elements the tree builder knows; every other name is Other.
enum class Element : std::uint8_t { Other, Strong, Em, Del, A, H1, H2, H3, Ul, Li, Blockquote, Span, Br };

Element element_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Element> kNames[] = {
      {"strong", Element::Strong}, {"em", Element::Em}, {"del", Element::Del}, {"a", Element::A},
      {"h1", Element::H1}, {"h2", Element::H2}, {"h3", Element::H3}, {"ul", Element::Ul}, {"li", Element::Li},
      {"blockquote", Element::Blockquote}, {"span", Element::Span}, {"br", Element::Br}};
  for (const auto& [known, element] : kNames) {
    if (name == known) return element;
  }
  return Element::Other;
}

struct Tag {
  bool end = false;
  std::string name;
  Element element = Element::Other;
  std::vector<Attribute> attributes;
};

// Decodes the reference at text[i] == '&' into out; gives the position after it.
std::size_t decode_entity(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t n = text.size();
  if (i + 1 < n && text[i + 1] == '#') {
    std::size_t p = i + 2;
    unsigned base = 10;
    if (p < n && (text[p] == 'x' || text[p] == 'X')) {
      base = 16;
      ++p;
    }
    auto digit = [&](char c) -> int {
      if (base == 16 ? qh_base::is_ascii_hex_digit(c) : qh_base::is_ascii_digit(c)) return qh_base::hex_digit_value(c);
      return -1;
    };
    const std::size_t digits_start = p;
    std::uint64_t value = 0;
    bool overflow = false;
    while (p < n && digit(text[p]) >= 0) {
      value = value * base + static_cast<unsigned>(digit(text[p]));
      if (value > 0xFFFFFFFFull) {
        overflow = true;
        value = 0x100000000ull;
      }
      ++p;
    }
    if (p == digits_start) {
      out += '&';
      return i + 1;
    }
    if (p < n && text[p] == ';') ++p;
    char32_t c = static_cast<char32_t>(value);
    if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) c = detail::kReplacement;
    append_utf8(out, c);
    return p;
  }
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\u00A0"}};
  const std::string_view rest = text.substr(i);
  for (const auto& [name, value] : kNamed) {
    if (rest.starts_with(name)) {
      out.append(value);
      return i + name.size();
    }
  }
  out += '&';
  return i + 1;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      i = decode_entity(text, i, out);
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The attributes the tree builder reads; the others are read past and dropped.
constexpr std::string_view kReadAttributes[] = {"class", "href", "data-modal"};

// Reads a tag whose name starts at name_start into `tag` (its name lower-cased, and of
// its attributes the first of each name the builder reads); false when the text ends
// inside it.
bool parse_tag(std::string_view text, std::size_t name_start, bool end, std::size_t& after, Tag& tag) {
  const std::size_t n = text.size();
  tag.end = end;
  tag.attributes.clear();
  std::size_t p = name_start;
  while (p < n && !is_tag_space(text[p]) && text[p] != '/' && text[p] != '>') ++p;
  tag.name.assign(text, name_start, p - name_start);
  for (char& c : tag.name) c = qh_base::ascii_lower(c);
  tag.element = element_of(tag.name);
  while (true) {
    while (p < n && is_tag_space(text[p])) ++p;
    if (p >= n) return false;
    if (text[p] == '/') {
      if (p + 1 < n && text[p + 1] == '>') {
        after = p + 2;
        return true;
      }
      ++p;
      continue;
    }
    if (text[p] == '>') {
      after = p + 1;
      return true;
    }
    const std::size_t name_from = p;
    while (p < n && !is_tag_space(text[p]) && text[p] != '/' && text[p] != '=' && text[p] != '>') ++p;
    const std::string_view name = text.substr(name_from, p - name_from);
    std::string_view read_name;
    if (!end) {
      for (const std::string_view wanted : kReadAttributes) {
        if (qh_base::iequals(name, wanted)) read_name = wanted;
      }
    }
    const bool keep = !read_name.empty() && std::none_of(tag.attributes.begin(), tag.attributes.end(),
                                                         [&](const Attribute& a) { return a.name == read_name; });
    Attribute attribute;
    std::size_t q = p;
    while (q < n && is_tag_space(text[q])) ++q;
    bool ends_tag = false;
    if (q < n && text[q] == '=') {
      ++q;
      while (q < n && is_tag_space(text[q])) ++q;
      if (q >= n) return false;
      if (text[q] == '"' || text[q] == '\'') {
        const std::size_t close = text.find(text[q], q + 1);
        if (close == std::string_view::npos) return false;
        if (keep) attribute.value = decode_entities(text.substr(q + 1, close - q - 1));
        p = close + 1;
      } else if (text[q] == '>') {
        p = q + 1;
        ends_tag = true;
      } else {
        std::size_t v = q;
        while (v < n && !is_tag_space(text[v]) && text[v] != '>') ++v;
        if (keep) attribute.value = decode_entities(text.substr(q, v - q));
        p = v;
      }
    }
    if (keep) {
      attribute.name = read_name;
      tag.attributes.push_back(std::move(attribute));
    }
    if (ends_tag) {
      after = p;
      return true;
    }
  }
}

const std::string* attribute(const Tag& tag, std::string_view name) {
  for (const auto& a : tag.attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

bool class_has(const Tag& tag, std::string_view word) {
  const std::string* value = attribute(tag, "class");
  if (value == nullptr) return false;
  const std::string_view v = *value;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (is_tag_space(v[i]) || v[i] == '\r')) ++i;
    std::size_t e = i;
    while (e < v.size() && !(is_tag_space(v[e]) || v[e] == '\r')) ++e;
    if (e > i && v.substr(i, e - i) == word) return true;
    i = e;
  }
  return false;
}

}  // namespace

// ---- Result ----

// Writes the blocks of a RichText in document order.
class rich::Writer {
 public:
  using Style = RichText::Style;

  Writer() { m_text.m_styles.emplace_back(); }  // style 0: no style

  RichText take() {
    m_text.m_text.shrink_to_fit();
    m_text.m_runs.shrink_to_fit();
    m_text.m_line_ends.shrink_to_fit();
    m_text.m_items.shrink_to_fit();
    m_text.m_blocks.shrink_to_fit();
    m_text.m_styles.shrink_to_fit();
    return std::move(m_text);
  }

  std::vector<Style>& styles() { return m_text.m_styles; }
  std::uint32_t add_link(RunLink link) {
    m_text.m_links.push_back(std::move(link));
    return static_cast<std::uint32_t>(m_text.m_links.size());
  }

  void run(std::string_view text, std::uint32_t style) {
    m_text.m_text.append(text);
    m_text.m_runs.push_back({static_cast<std::uint32_t>(m_text.m_text.size()), style});
  }
  std::uint32_t run_count() const { return static_cast<std::uint32_t>(m_text.m_runs.size()); }

  // Paragraphs: lines are written as they end.
  void begin_paragraph() {
    m_paragraph_lines = static_cast<std::uint32_t>(m_text.m_line_ends.size());
    m_paragraph_runs = run_count();
  }
  void end_line() { m_text.m_line_ends.push_back(run_count()); }
  // A paragraph that holds a single line without runs is dropped.
  void end_paragraph() {
    const auto lines = static_cast<std::uint32_t>(m_text.m_line_ends.size());
    if (lines == m_paragraph_lines + 1 && run_count() == m_paragraph_runs) {
      m_text.m_line_ends.pop_back();
      return;
    }
    m_text.m_blocks.push_back({RichBlock::Kind::Paragraph, 0, m_paragraph_lines, lines, m_paragraph_runs});
  }

  // Headings and quotes: runs written since `first_run`.
  void runs_block(RichBlock::Kind kind, std::uint8_t level, std::uint32_t first_run) {
    m_text.m_blocks.push_back({kind, level, first_run, run_count(), 0});
  }

  // Lists: items opened and closed in document order, their runs written between.
  std::uint32_t open_item() {
    const auto index = static_cast<std::uint32_t>(m_text.m_items.size());
    m_text.m_items.push_back({run_count(), run_count(), 0});
    return index;
  }
  void item_runs_done(std::uint32_t item) { m_text.m_items[item].runs_end = run_count(); }
  void close_item(std::uint32_t item) { m_text.m_items[item].end = static_cast<std::uint32_t>(m_text.m_items.size()); }
  std::uint32_t item_count() const { return static_cast<std::uint32_t>(m_text.m_items.size()); }
  void list_block(std::uint32_t first_item) {
    m_text.m_blocks.push_back({RichBlock::Kind::List, 0, first_item, item_count(), 0});
  }

 private:
  RichText m_text;
  std::uint32_t m_paragraph_lines = 0, m_paragraph_runs = 0;
};

namespace {

using Writer = rich::Writer;
using Style = rich::RunStyle;

// A run while it is being built: a style number and a slice of the work buffer.
struct WorkRun {
  std::uint32_t text = 0;
  std::uint32_t length = 0;
  std::uint32_t style = 0;
};

// A list item while it is being built.
struct WorkItem {
  std::vector<WorkRun> runs;
  std::vector<WorkItem> children;  // items of lists nested in this item

  WorkItem() = default;
  WorkItem(WorkItem&&) noexcept = default;
  WorkItem& operator=(WorkItem&&) noexcept = default;
  // Frees nested items with a work list, so lists nested tens of thousands deep do
  // not exhaust the stack.
  ~WorkItem() {
    if (children.empty()) return;
    std::vector<WorkItem> work = std::move(children);
    while (!work.empty()) {
      WorkItem last = std::move(work.back());
      work.pop_back();
      for (auto& child : last.children) work.push_back(std::move(child));
      last.children.clear();
    }
  }
};

// ---- Lines ----

bool has_style(const Style& s) { return s.flags != 0 || s.spoiler_id != 0 || s.link != 0; }

// Whether `other` has every one of the bold, italic and strike flags of `s`.
bool has_flags_of(const Style& other, const Style& s) { return (s.flags & ~other.flags) == 0; }

// Collapses whitespace in one run's text in place (the text only shrinks); the text
// is valid UTF-8, so only ASCII bytes and the lead byte of U+2028/U+2029 need a look.
void collapse_whitespace(std::string& buffer, WorkRun& run, bool& at_start, bool& in_space) {
  char* text = buffer.data() + run.text;
  const std::string_view view(text, run.length);
  const std::size_t n = run.length;
  std::size_t w = 0;
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool collapsible = b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
    if (b == 0xE2 && detail::line_break_len(view, i) == 3) {
      len = 3;
      collapsible = true;
    }
    if (collapsible) {
      if (!at_start && !in_space) {
        text[w++] = ' ';
        in_space = true;
      }
    } else {
      for (std::size_t k = 0; k < len; ++k) text[w++] = text[i + k];
      at_start = false;
      in_space = false;
    }
    i += len;
  }
  run.length = static_cast<std::uint32_t>(w);
}

// Normalizes one line of runs whose texts are slices of `buffer`.
class LineNormalizer {
 public:
  LineNormalizer(std::string& buffer, const std::vector<Style>& styles) : m_buffer(buffer), m_styles(styles) {}

  void operator()(std::vector<WorkRun>& runs) {
    merge(runs);
    // Spoilers that show some text (before whitespace collapses).
    m_shown.clear();
    for (const auto& run : runs) {
      if (run.length != 0 && style(run).spoiler_id != 0) m_shown.push_back(style(run).spoiler_id);
    }
    std::sort(m_shown.begin(), m_shown.end());
    // Collapse whitespace across the line.
    bool at_start = true;
    bool in_space = false;
    for (auto& run : runs) {
      if (run.length == 0) {
        if (empty_spoiler(run)) {
          at_start = false;
          in_space = false;
        }
        continue;
      }
      collapse_whitespace(m_buffer, run, at_start, in_space);
    }
    // No space at the end of the line.
    if (in_space) {
      for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (empty_spoiler(*it)) break;
        if (it->length != 0) {
          --it->length;
          break;
        }
      }
    }
    drop_empty(runs);
  }

 private:
  const Style& style(const WorkRun& r) const { return m_styles[r.style]; }
  bool same_style(const WorkRun& a, const WorkRun& b) const { return a.style == b.style || style(a) == style(b); }

  bool empty_spoiler(const WorkRun& r) const {
    const std::uint32_t id = style(r).spoiler_id;
    return r.length == 0 && id != 0 && !std::binary_search(m_shown.begin(), m_shown.end(), id);
  }

  // Neighbours of one style become one run.
  void merge(std::vector<WorkRun>& runs) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (count > 0 && same_style(runs[count - 1], runs[k])) {
        WorkRun& last = runs[count - 1];
        const WorkRun& next = runs[k];
        if (last.text + last.length != next.text) {
          // Copy both to the end of the buffer, one after the other.
          if (last.text + last.length != m_buffer.size()) {
            const std::size_t at = m_buffer.size();
            m_buffer.append(m_buffer, last.text, last.length);
            last.text = static_cast<std::uint32_t>(at);
          }
          m_buffer.append(m_buffer, next.text, next.length);
        }
        last.length += next.length;
      } else {
        runs[count++] = runs[k];
      }
    }
    runs.resize(count);
  }

  // Drops empty runs unless they carry a style that no neighbour shows (neighbours
  // as they stand before any is dropped).
  void drop_empty(std::vector<WorkRun>& runs) const {
    auto dropped = [&](std::size_t k) {
      const WorkRun& r = runs[k];
      if (r.length != 0) return false;
      const Style& s = style(r);
      if (!has_style(s)) return true;
      if (k > 0) {
        const WorkRun& prev = runs[k - 1];
        const Style& p = style(prev);
        if (prev.length != 0 && has_flags_of(p, s) &&
            ((s.spoiler_id == 0 && s.link_id == 0) || (p.spoiler_id == s.spoiler_id && p.link_id == s.link_id))) {
          return true;
        }
      }
      if (k + 1 == runs.size() || runs[k + 1].length == 0) return false;
      const Style& n = style(runs[k + 1]);
      const bool differs = !has_flags_of(n, s) || (n.spoiler_id != 0 && n.spoiler_id != s.spoiler_id) ||
                           (n.link_id != 0 && n.link_id != s.link_id);
      return !differs;
    };
    // Only empty runs are dropped and a kept run is moved only after both its
    // neighbours were looked at, so the decisions see the runs as they were.
    std::size_t kept = 0;
    bool drop_previous = false;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const bool drop = dropped(k);
      if (k > 0 && !drop_previous) runs[kept++] = runs[k - 1];
      drop_previous = drop;
    }
    if (!runs.empty() && !drop_previous) runs[kept++] = runs.back();
    runs.resize(kept);
  }

  std::string& m_buffer;
  const std::vector<Style>& m_styles;
  std::vector<std::uint32_t> m_shown;
};

// ---- Tree ----

enum class Kind : std::uint8_t { Root, Heading, List, Item, Quote, Span };

// A child of a node: a run (a style and a slice of the work buffer), a line break
// or another node.
struct Child {
  enum class Type : std::uint8_t { Run, Break, Node } type = Type::Run;
  std::uint32_t index = 0;   // Node: the node; Run: the style
  std::uint32_t text = 0;    // Run: where its text starts in the work buffer
  std::uint32_t length = 0;  // Run: its length
};

struct Node {
  Kind kind = Kind::Root;
  std::uint8_t level = 0;
  std::uint32_t spoiler_id = 0;
  std::uint32_t order = 0;
  std::uint32_t serial = 0;      // unique within the call (arena places are reused)
  std::uint32_t text_start = 0;  // the work buffer's size when it opened
  std::vector<Child> children;
};

// An open element with what the builder asks of the stack below it, so that each
// question costs one look instead of a walk down the stack.
struct OpenElement {
  std::uint32_t node;
  std::uint32_t non_span;      // stack position of the nearest non-span element at or below
  std::uint32_t spoiler;       // stack position of the nearest spoiler span, or kNone
  std::uint32_t list_or_item;  // stack position of the nearest list or item, or kNone
};

// What a node has become once built (headings, quotes, lists and items; spans are
// flattened where they stand): a heading's or quote's runs, a list's items, or an
// item's runs and children.
struct Built {
  std::vector<WorkRun> runs;
  std::vector<WorkItem> items;

  WorkItem take_item() {
    WorkItem item;
    item.runs = std::move(runs);
    item.children = std::move(items);
    return item;
  }
};

// Builds the tree from tokens and writes the result as it goes: the root's own runs
// and line breaks (spans flattened) become paragraphs at once, and each block at the
// top is written when it closes.
class Converter {
 public:
  Converter() : m_normalize(m_buffer, m_out.styles()) {
    m_nodes.push_back(Node{});
    m_stack.push_back({0, 0, kNone, kNone});
  }

  // The text read since the last tag, written straight into the work buffer.
  std::string& pending() { return m_buffer; }
  void flush() {
    if (m_buffer.size() > m_pending_from) append_text(m_pending_from);
    m_pending_from = m_buffer.size();
  }

  RichText finish() {
    flush();
    pop_to(1);
    close_paragraph();
    return m_out.take();
  }

  void tag(const Tag& tag) {
    if (!tag.end) {
      switch (tag.element) {
        case Element::Strong:
          m_strong.push_back(++m_order);
          append_text(m_buffer.size());
          break;
        case Element::Em:
          ++m_em;
          ++m_order;
          append_text(m_buffer.size());
          break;
        case Element::Del:
          ++m_del;
          ++m_order;
          append_text(m_buffer.size());
          break;
        case Element::A: {
          RunLink link;
          if (class_has(tag, "changelog-modal-link")) {
            link.kind = RunLink::Kind::Modal;
            if (const auto* v = attribute(tag, "data-modal")) link.text = *v;
          } else if (const auto* v = attribute(tag, "href")) {
            link.text = *v;
          }
          set_link(m_out.add_link(std::move(link)));
          m_link_order = ++m_order;
          append_text(m_buffer.size());
          break;
        }
        case Element::H1:
        case Element::H2:
        case Element::H3:
          if (top_kind() == Kind::Heading) pop();
          open_node(Kind::Heading, static_cast<std::uint8_t>(tag.name[1] - '0'), 0, 0);
          break;
        case Element::Ul: open_node(Kind::List, 0, 0, 0); break;
        case Element::Li: {
          const std::uint32_t pos = m_stack.back().non_span;
          if (pos != 0 && m_nodes[m_stack[pos].node].kind == Kind::Item) pop_to(pos);
          open_node(Kind::Item, 0, 0, 0);
          break;
        }
        case Element::Blockquote: open_node(Kind::Quote, 0, 0, 0); break;
        case Element::Span: {
          const std::uint32_t spoiler = class_has(tag, "spoiler") ? ++m_spoilers : 0;
          open_node(Kind::Span, 0, spoiler, ++m_order);
          append_text(m_buffer.size());
          break;
        }
        case Element::Br: line_break(); break;
        case Element::Other: break;
      }
      return;
    }
    switch (tag.element) {
      case Element::Strong:
        if (!m_strong.empty()) m_strong.pop_back();
        break;
      case Element::Em:
        if (m_em > 0) --m_em;
        break;
      case Element::Del:
        if (m_del > 0) --m_del;
        break;
      case Element::A: set_link(0); break;
      case Element::H1:
      case Element::H2:
      case Element::H3: close_topmost(Kind::Heading); break;
      case Element::Ul: close_topmost(Kind::List); break;
      case Element::Blockquote: close_topmost(Kind::Quote); break;
      case Element::Li: {
        const std::uint32_t pos = m_stack.back().list_or_item;
        if (pos != kNone && m_nodes[m_stack[pos].node].kind == Kind::Item) pop_to(pos);
        break;
      }
      case Element::Span:
        if (m_stack.size() > 1 && top_kind() == Kind::Span) pop();
        break;
      case Element::Br: line_break(); break;
      case Element::Other: break;
    }
  }

 private:
  Kind top_kind() const { return m_nodes[m_stack.back().node].kind; }
  // Whether the open elements are the root and spans only: text then belongs to the
  // paragraph being written.
  bool at_top() const { return m_stack.back().non_span == 0; }

  // Whether the open element is a list block among the root and spans only.
  bool open_top_list() const {
    const auto pos = m_stack.size() - 1;
    return pos > 0 && m_stack[pos - 1].non_span == 0 && top_kind() == Kind::List;
  }

  // Open elements of each kind, so that closing a kind that is not open costs nothing.
  std::size_t& count(Kind kind) { return m_open_count[static_cast<std::size_t>(kind)]; }

  void set_link(std::uint32_t link) {
    m_link = link;
    // Link ids are kept per link element and container; a new link element never
    // meets the pairs of an earlier one.
    m_link_ids.clear();
  }

  void pop() {
    const std::uint32_t node = m_stack.back().node;
    --count(m_nodes[node].kind);
    m_stack.pop_back();
    if (!at_top()) return;
    // A node that closes among the root and spans takes its subtree with it: a block
    // is written, a span's text has gone to the paragraph already.
    if (m_nodes[node].kind != Kind::Span) write_block(node);
    m_nodes.resize(node);
  }
  // Removes the element at stack position pos and everything above it.
  void pop_to(std::size_t pos) {
    while (m_stack.size() > pos) pop();
  }
  void close_topmost(Kind kind) {
    if (count(kind) == 0) return;
    std::size_t pos = m_stack.size() - 1;
    while (pos > 0 && m_nodes[m_stack[pos].node].kind != kind) --pos;
    if (pos > 0) pop_to(pos);
  }

  void open_node(Kind kind, std::uint8_t level, std::uint32_t spoiler_id, std::uint32_t order) {
    const bool top = at_top();
    if (top && kind != Kind::Span) close_paragraph();
    if (!top && open_top_list()) write_list_start(m_stack.back().node);
    const auto index = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.push_back(Node{kind, level, spoiler_id, order, ++m_serial, static_cast<std::uint32_t>(m_buffer.size()), {}});
    if (!top) {
      Child child;
      child.type = Child::Type::Node;
      child.index = index;
      m_nodes[m_stack.back().node].children.push_back(child);
    }
    const OpenElement& below = m_stack.back();
    const auto pos = static_cast<std::uint32_t>(m_stack.size());
    m_stack.push_back({index, kind == Kind::Span ? below.non_span : pos,
                       kind == Kind::Span && spoiler_id != 0 ? pos : below.spoiler,
                       kind == Kind::List || kind == Kind::Item ? pos : below.list_or_item});
    ++count(kind);
  }

  void line_break() {
    if (at_top()) {
      open_paragraph();
      end_line();
      return;
    }
    Child child;
    child.type = Child::Type::Break;
    m_nodes[m_stack.back().node].children.push_back(child);
  }

  // The style the open elements give text added now, as a number in the style table.
  std::uint32_t current_style() {
    Style s;
    if (!m_strong.empty()) s.flags |= Style::kBold;
    if (m_em > 0) s.flags |= Style::kItalic;
    if (m_del > 0) s.flags |= Style::kStrike;
    const OpenElement& top = m_stack.back();
    std::uint32_t spoiler_order = 0;
    if (top.spoiler != kNone) {
      const Node& span = m_nodes[m_stack[top.spoiler].node];
      s.spoiler_id = span.spoiler_id;
      spoiler_order = span.order;
    }
    if (m_link != 0) {
      const std::uint32_t container = m_nodes[m_stack[top.non_span].node].serial;
      auto [it, inserted] = m_link_ids.try_emplace(container, m_next_link_id);
      if (inserted) ++m_next_link_id;
      s.link_id = it->second;
      s.link = m_link;
    }
    const std::uint32_t strong_order = m_strong.empty() ? 0 : m_strong.back();
    const std::uint32_t link_order = m_link != 0 ? m_link_order : 0;
    const std::uint32_t best = std::max({strong_order, link_order, spoiler_order});
    if (best == 0) {
      s.innermost = RunMark::None;
    } else if (best == strong_order) {
      s.innermost = RunMark::Bold;
    } else if (best == link_order) {
      s.innermost = RunMark::Link;
    } else {
      s.innermost = RunMark::Spoiler;
    }
    // Text mostly alternates between a few styles: the last few made are tried first.
    auto& styles = m_out.styles();
    if (s == styles[0]) return 0;
    for (std::size_t k = styles.size(); k > 1 && k + kRecentStyles > styles.size(); --k) {
      if (styles[k - 1] == s) return static_cast<std::uint32_t>(k - 1);
    }
    styles.push_back(s);
    return static_cast<std::uint32_t>(styles.size() - 1);
  }

  bool same_style(std::uint32_t a, std::uint32_t b) { return a == b || m_out.styles()[a] == m_out.styles()[b]; }

  // Adds the text from `from` to the end of the work buffer (possibly empty) to the
  // container, with the style the open elements give it.
  void append_text(std::size_t from) {
    const std::uint32_t style = current_style();
    const auto length = static_cast<std::uint32_t>(m_buffer.size() - from);
    const WorkRun run{static_cast<std::uint32_t>(from), length, style};
    if (at_top()) {
      open_paragraph();
      if (!m_line.empty() && same_style(m_line.back().style, style) &&
          m_line.back().text + m_line.back().length == run.text) {
        m_line.back().length += length;
      } else {
        m_line.push_back(run);
      }
      return;
    }
    auto& children = m_nodes[m_stack.back().node].children;
    if (!children.empty() && children.back().type == Child::Type::Run && same_style(children.back().index, style)) {
      Child& last = children.back();
      if (last.text + last.length != from) {
        // The last run's text is not right before the new text: move it there.
        m_buffer.append(m_buffer, last.text, last.length);
        std::rotate(m_buffer.begin() + static_cast<std::ptrdiff_t>(from),
                    m_buffer.end() - static_cast<std::ptrdiff_t>(last.length), m_buffer.end());
        last.text = static_cast<std::uint32_t>(from);
      }
      last.length += length;
      return;
    }
    Child child;
    child.type = Child::Type::Run;
    child.index = style;
    child.text = run.text;
    child.length = length;
    children.push_back(child);
  }

  // ---- Paragraphs ----

  void open_paragraph() {
    if (m_paragraph) return;
    m_paragraph = true;
    m_out.begin_paragraph();
  }
  void end_line() {
    m_normalize(m_line);
    write_runs(m_line);
    m_out.end_line();
    m_line.clear();
    // Nothing outside the paragraph is in the work buffer now.
    m_buffer.clear();
    m_pending_from = 0;
  }
  void close_paragraph() {
    if (!m_paragraph) return;
    end_line();
    m_out.end_paragraph();
    m_paragraph = false;
  }

  void write_runs(const std::vector<WorkRun>& runs) {
    for (const WorkRun& r : runs) m_out.run(std::string_view(m_buffer).substr(r.text, r.length), r.style);
  }

  // ---- Blocks ----

  // Builds every node of the subtree at `node` (every node after it in the arena),
  // `node` itself only when `with_node`.
  void build_subtree(std::uint32_t node, bool with_node) {
    m_built.clear();
    m_built.resize(m_nodes.size() - node);
    m_first = node;
    // Children always come after their parent in the arena, so building from the last
    // node backwards finds every child built.
    // A node's children are read only when it is built (a span's when the node
    // around it is), so they go right after.
    for (auto k = static_cast<std::uint32_t>(m_nodes.size()); k-- > node + (with_node ? 0 : 1);) {
      build(k);
      if (kind(k) != Kind::Span) std::vector<Child>().swap(m_nodes[k].children);
    }
  }

  // A list block is written as it grows, so that a long list is not kept whole: its
  // items are final once another item follows them. Called before a child opens in
  // the list at `node`: its children so far are built into items, and all of them
  // but the last are written.
  void write_list_start(std::uint32_t node) {
    auto& children = m_nodes[node].children;
    if (children.empty()) return;
    if (m_open_list != node) {
      m_open_list = node;
      m_open_list_first = m_out.item_count();
      m_open_list_items.clear();
    }
    build_subtree(node, false);
    add_list_children(children, m_open_list_items);
    children.clear();
    m_built.clear();
    m_nodes.resize(node + 1);
    // Building may have added text (line breaks, merged runs) to the work buffer.
    m_pending_from = m_buffer.size();
    if (m_open_list_items.size() < 2) return;
    const auto last = m_open_list_items.end() - 1;
    write_items(m_open_list_items.begin(), last);
    m_open_list_items.erase(m_open_list_items.begin(), last);
  }

  // Builds the block at `node` from its subtree (every node after it in the arena),
  // writes it, and drops its text from the work buffer.
  void write_block(std::uint32_t node) {
    build_subtree(node, true);
    Built& b = built(node);
    const std::uint32_t first_run = m_out.run_count();
    switch (m_nodes[node].kind) {
      case Kind::Heading:
        write_runs(b.runs);
        m_out.runs_block(RichBlock::Kind::Heading, m_nodes[node].level, first_run);
        break;
      case Kind::Quote:
        write_runs(b.runs);
        m_out.runs_block(RichBlock::Kind::Quote, 0, first_run);
        break;
      case Kind::List: {
        const std::uint32_t first_item = node == m_open_list ? m_open_list_first : m_out.item_count();
        write_items(b.items.begin(), b.items.end());
        m_out.list_block(first_item);
        break;
      }
      default: {
        std::vector<WorkItem> items;
        items.push_back(b.take_item());
        write_list(items);
      }
    }
    m_built.clear();
    m_open_list = kNone;
    m_buffer.resize(m_nodes[node].text_start);
    m_pending_from = m_buffer.size();
  }

  // A list of one item (an item outside any list).
  void write_list(std::vector<WorkItem>& items) {
    const std::uint32_t first_item = m_out.item_count();
    write_items(items.begin(), items.end());
    m_out.list_block(first_item);
  }

  // Writes the items in document order, each item's runs before its children.
  void write_items(std::vector<WorkItem>::iterator begin, std::vector<WorkItem>::iterator end) {
    struct Open {
      std::vector<WorkItem>::iterator next, end;
      std::uint32_t slot;  // the item whose children these are; kNone at the top
    };
    std::vector<Open> work{{begin, end, kNone}};
    while (!work.empty()) {
      Open& open = work.back();
      if (open.next == open.end) {
        if (open.slot != kNone) m_out.close_item(open.slot);
        work.pop_back();
        continue;
      }
      WorkItem& item = *open.next++;
      const std::uint32_t slot = m_out.open_item();
      write_runs(item.runs);
      m_out.item_runs_done(slot);
      work.push_back({item.children.begin(), item.children.end(), slot});
    }
  }

  Built& built(std::uint32_t node) { return m_built[node - m_first]; }
  Kind kind(std::uint32_t node) const { return m_nodes[node].kind; }

  WorkRun line_break_run() {
    m_buffer += '\n';
    return {static_cast<std::uint32_t>(m_buffer.size() - 1), 1, 0};
  }

  // Calls f for each child of the node in order, with spans flattened in place: runs,
  // line breaks and references to heading, list, item and quote nodes.
  // One walk at a time: f never starts another.
  template <class F>
  void for_each_item(std::uint32_t node, F&& f) {
    auto& work = m_walk;
    work.assign(1, {node, 0});
    while (!work.empty()) {
      auto& [current, index] = work.back();
      const auto& children = m_nodes[current].children;
      if (index == children.size()) {
        work.pop_back();
        continue;
      }
      const Child& child = children[index++];
      if (child.type == Child::Type::Node && kind(child.index) == Kind::Span) {
        work.emplace_back(child.index, 0);
        continue;
      }
      f(child);
    }
  }

  // Runs of a sequence of items: lines joined by line-break runs; lists go to the
  // children list when one is given. One collector at a time: it works in the
  // converter's scratch lists.
  class RunCollector {
   public:
    RunCollector(Converter& owner, std::vector<WorkItem>* children)
        : m_owner(owner), m_children(children), m_line(owner.m_scratch_line), m_runs(owner.m_scratch_runs) {
      m_line.clear();
      m_runs.clear();
    }
    void add(const Child& child) {
      if (child.type == Child::Type::Run) {
        m_line.push_back({child.text, child.length, child.index});
      } else if (child.type == Child::Type::Break) {
        end_line();
      } else {
        Built& b = m_owner.built(child.index);
        switch (m_owner.kind(child.index)) {
          case Kind::Heading:
          case Kind::Quote: m_line.insert(m_line.end(), b.runs.begin(), b.runs.end()); break;
          case Kind::List: add_items(b.items); break;
          default: {
            std::vector<WorkItem> one;
            one.push_back(b.take_item());
            add_items(one);
          }
        }
      }
    }
    // The runs in a list of just their size (a list grown run by run keeps up to
    // twice the room it needs).
    std::vector<WorkRun> finish() {
      end_line();
      return {m_runs.begin(), m_runs.end()};
    }

   private:
    // The lines are normalized one by one and joined by line-break runs.
    void end_line() {
      m_owner.m_normalize(m_line);
      if (m_lines > 0) m_runs.push_back(m_owner.line_break_run());
      ++m_lines;
      m_runs.insert(m_runs.end(), m_line.begin(), m_line.end());
      m_line.clear();
    }
    void add_items(std::vector<WorkItem>& items) {
      if (m_children != nullptr) {
        for (auto& item : items) m_children->push_back(std::move(item));
        return;
      }
      for (auto& item : items) m_line.insert(m_line.end(), item.runs.begin(), item.runs.end());
    }
    Converter& m_owner;
    std::vector<WorkItem>* m_children;
    std::vector<WorkRun>& m_line;  // the line being built
    std::vector<WorkRun>& m_runs;  // the finished lines
    std::size_t m_lines = 0;
  };

  std::vector<WorkRun> collect_runs(std::uint32_t node, std::vector<WorkItem>* children) {
    RunCollector collector(*this, children);
    for_each_item(node, [&](const Child& child) { collector.add(child); });
    return collector.finish();
  }

  void build(std::uint32_t node) {
    Built& b = built(node);
    switch (kind(node)) {
      case Kind::Heading:
      case Kind::Quote: b.runs = collect_runs(node, nullptr); break;
      case Kind::Item: {
        std::vector<WorkItem> children;
        b.runs = collect_runs(node, &children);
        b.items = std::move(children);
        break;
      }
      case Kind::List: b.items = build_list(node); break;
      default: break;
    }
  }

  std::vector<WorkItem> build_list(std::uint32_t node) {
    std::vector<WorkItem> items;
    if (node == m_open_list) items = std::move(m_open_list_items);
    add_list_children(m_nodes[node].children, items);
    return items;
  }

  // Adds a list's children to the items built from its children before them.
  void add_list_children(const std::vector<Child>& children, std::vector<WorkItem>& items) {
    items.reserve(items.size() + static_cast<std::size_t>(std::count_if(children.begin(), children.end(), [&](const Child& c) {
      return c.type == Child::Type::Node && kind(c.index) == Kind::Item;
    })));
    auto add_runs = [&](std::vector<WorkRun> runs) {
      if (items.empty()) {
        items.emplace_back().runs = std::move(runs);
      } else {
        auto& last = items.back().runs;
        last.insert(last.end(), runs.begin(), runs.end());
      }
    };
    for (const Child& child : children) {
      if (child.type == Child::Type::Run) {
        const std::string_view text = std::string_view(m_buffer).substr(child.text, child.length);
        const bool visible = std::any_of(text.begin(), text.end(), [](char c) {
          return !(c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ');
        });
        if (!visible) continue;
        RunCollector collector(*this, nullptr);
        collector.add(child);
        add_runs(collector.finish());
        continue;
      }
      if (child.type == Child::Type::Break) {
        RunCollector collector(*this, nullptr);
        collector.add(child);
        add_runs(collector.finish());
        continue;
      }
      switch (kind(child.index)) {
        case Kind::Item: items.push_back(built(child.index).take_item()); break;
        case Kind::List: {
          auto& nested = built(child.index).items;
          auto& target = items.empty() ? items : items.back().children;
          for (auto& item : nested) target.push_back(std::move(item));
          break;
        }
        case Kind::Span: add_runs(collect_runs(child.index, nullptr)); break;
        default: {
          RunCollector collector(*this, nullptr);
          collector.add(child);
          add_runs(collector.finish());
        }
      }
    }
  }

  static constexpr std::size_t kRecentStyles = 8;

  Writer m_out;
  std::string m_buffer;  // text of the open paragraph line and of the open block
  std::size_t m_pending_from = 0;
  LineNormalizer m_normalize;
  std::vector<Node> m_nodes;
  std::vector<OpenElement> m_stack;
  std::array<std::size_t, 6> m_open_count{};
  std::vector<std::uint32_t> m_strong;  // order numbers of the open strong entries
  std::size_t m_em = 0, m_del = 0;
  std::uint32_t m_link = 0;  // 1 + the open link's index in the result; 0 when none
  std::uint32_t m_link_order = 0;
  std::uint32_t m_order = 0;
  std::uint32_t m_spoilers = 0;
  std::uint32_t m_serial = 0;
  std::map<std::uint32_t, std::uint32_t> m_link_ids;  // container serial to link id
  std::uint32_t m_next_link_id = 1;
  // The paragraph being written and its open line.
  bool m_paragraph = false;
  std::vector<WorkRun> m_line;
  // Building one block.
  std::uint32_t m_first = 0;
  std::vector<Built> m_built;                                  // per node from m_first
  std::vector<std::pair<std::uint32_t, std::size_t>> m_walk;  // for_each_item's work list
  std::vector<WorkRun> m_scratch_line, m_scratch_runs;         // the RunCollector's lists
  // The list block being written as it grows: its node, its first item in the
  // result and its items not written yet.
  std::uint32_t m_open_list = kNone;
  std::uint32_t m_open_list_first = 0;
  std::vector<WorkItem> m_open_list_items;
};

// Texts are read up to this length, so that every offset of the result fits in 32
// bits (decoding may triple a text: U+0000 and stray bytes become U+FFFD).
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

// `storage`, when given, holds the input and is emptied once the input is read, so
// that the result is finished without it.
RichText convert(std::string_view input, std::string* storage = nullptr) {
  // Line ends become LF (a copy only when there is a CR).
  std::string normalized;
  if (input.find('\r') != std::string_view::npos) {
    normalized.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r') {
        normalized += '\n';
        if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
      } else {
        normalized += input[i];
      }
    }
    input = normalized;
  }
  const std::string_view s = input;
  const std::size_t n = s.size();
  Converter converter;
  std::string& pending = converter.pending();
  Tag tag;
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '&') {
      i = decode_entity(s, i, pending);
    } else if (c == '<' && i + 1 < n && qh_base::is_ascii_alpha(s[i + 1])) {
      converter.flush();
      std::size_t after = 0;
      if (!parse_tag(s, i + 1, false, after, tag)) break;
      converter.tag(tag);
      i = after;
    } else if (c == '<' && i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      converter.flush();
      const std::size_t gt = s.find('>', i + 2);
      i = gt == std::string_view::npos ? n : gt + 1;
    } else if (c == '<' && i + 2 < n && s[i + 1] == '/') {
      converter.flush();
      if (qh_base::is_ascii_alpha(s[i + 2])) {
        std::size_t after = 0;
        if (!parse_tag(s, i + 2, true, after, tag)) break;
        converter.tag(tag);
        i = after;
      } else if (s[i + 2] == '>') {
        i += 3;
      } else {
        const std::size_t gt = s.find('>', i + 2);
        i = gt == std::string_view::npos ? n : gt + 1;
      }
    } else if (c == '\0') {
      // U+0000 becomes U+FFFD.
      append_utf8(pending, detail::kReplacement);
      ++i;
    } else {
      std::size_t j = i + 1;
      while (j < n && s[j] != '&' && s[j] != '<' && s[j] != '\0') ++j;
      pending.append(s, i, j - i);
      i = j;
    }
  }
  std::string().swap(normalized);
  if (storage != nullptr) std::string().swap(*storage);
  return converter.finish();
}

// The text cut to kMaxInput bytes, at the start of a character.
std::string_view capped(std::string_view text) {
  if (text.size() <= kMaxInput) return text;
  return text.substr(0, qh_base::floor_char_boundary(text, kMaxInput));
}

}  // namespace

RichText html_to_rich_text(std::string_view html) {
  html = capped(html);
  if (qh_base::is_valid_utf8(html)) return convert(html);
  std::string valid = qh_base::utf8_lossy(html);
  return convert(valid, &valid);
}

RichText markdown_to_rich_text(std::string_view markdown) {
  // markdown_to_html always gives valid UTF-8.
  std::string html = markdown_to_html(markdown);
  return convert(capped(html), &html);
}

}  // namespace qh_logic::markdown
