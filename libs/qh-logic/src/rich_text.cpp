// The lenient reader of the restricted HTML: tokens, a tree of nodes in one arena,
// then blocks of runs. Nothing recurses as deep as the input nests: the open-element
// stack, the block builder and the freeing of nested list items all use explicit
// work lists. The tree keeps each run as a style number and a slice of one text
// buffer, and each line is built in a scratch list and then kept in a list of just
// its size, so that the memory of a call stays close to that of its result.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <qh_base/utf8.hpp>
#include <qh_base/ascii.hpp>

#include "qh_logic/markdown.hpp"
#include "qh_paths/text.hpp"
#include "utf8.hpp"

namespace qh_logic::markdown {

RichListItem::~RichListItem() {
  if (children.empty()) return;
  std::vector<RichListItem> work = std::move(children);
  while (!work.empty()) {
    RichListItem last = std::move(work.back());
    work.pop_back();
    for (auto& child : last.children) work.push_back(std::move(child));
    last.children.clear();
  }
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

struct Tag {
  bool end = false;
  std::string name;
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
      if (c >= '0' && c <= '9') return c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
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

// ---- Tree ----

enum class Kind : std::uint8_t { Root, Heading, List, Item, Quote, Span };

// A child of a node. A run keeps its style as an index into the tree's table of
// styles and its text as a slice of the tree's one text buffer, so that the tree
// takes a few bytes per run whatever its style.
struct Child {
  enum class Type : std::uint8_t { Run, Break, Node } type = Type::Run;
  std::uint32_t index = 0;   // Node: the node; Run: the style
  std::size_t text = 0;      // Run: where its text starts in the text buffer
  std::size_t length = 0;    // Run: its length
};

struct Node {
  Kind kind = Kind::Root;
  std::uint8_t level = 0;
  std::uint32_t spoiler_id = 0;
  std::uint32_t order = 0;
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

bool same_style(const RichRun& a, const RichRun& b, const std::optional<RunLink>& b_link) {
  return a.bold == b.bold && a.italic == b.italic && a.strike == b.strike && a.spoiler == b.spoiler &&
         a.spoiler_id == b.spoiler_id && a.link_id == b.link_id && a.innermost == b.innermost && a.link == b_link;
}

bool same_style(const RichRun& a, const RichRun& b) { return same_style(a, b, b.link); }

// The tree of one call: the nodes, the styles of its runs (text left empty) and the
// text of all its runs.
struct Tree {
  std::vector<Node> nodes;
  std::vector<RichRun> styles;
  std::string text;
};

class TreeBuilder {
 public:
  TreeBuilder() {
    m_tree.nodes.push_back(Node{});
    m_stack.push_back({0, 0, kNone, kNone});
  }

  Tree take() { return std::move(m_tree); }

  // Text is written straight into the tree's text buffer; text(from) then adds what
  // was written since `from` as the container's text.
  std::string& text_buffer() { return m_tree.text; }
  void text(std::size_t from) { append_text(from); }

  void tag(const Tag& tag) {
    const std::string& name = tag.name;
    if (!tag.end) {
      if (name == "strong" || name == "em" || name == "del") {
        if (name == "strong") {
          m_strong.push_back(++m_order);
        } else if (name == "em") {
          ++m_em;
          ++m_order;
        } else {
          ++m_del;
          ++m_order;
        }
        append_text(m_tree.text.size());
      } else if (name == "a") {
        RunLink link;
        if (class_has(tag, "changelog-modal-link")) {
          link.kind = RunLink::Kind::Modal;
          if (const auto* v = attribute(tag, "data-modal")) link.text = *v;
        } else if (const auto* v = attribute(tag, "href")) {
          link.text = *v;
        }
        m_link = std::move(link);
        m_link_order = ++m_order;
        append_text(m_tree.text.size());
      } else if (name == "h1" || name == "h2" || name == "h3") {
        if (top_kind() == Kind::Heading) pop();
        open_node(Kind::Heading, static_cast<std::uint8_t>(name[1] - '0'), 0, 0);
      } else if (name == "ul") {
        open_node(Kind::List, 0, 0, 0);
      } else if (name == "li") {
        const std::uint32_t pos = m_stack.back().non_span;
        if (pos != 0 && m_tree.nodes[m_stack[pos].node].kind == Kind::Item) pop_to(pos);
        open_node(Kind::Item, 0, 0, 0);
      } else if (name == "blockquote") {
        open_node(Kind::Quote, 0, 0, 0);
      } else if (name == "span") {
        const std::uint32_t spoiler = class_has(tag, "spoiler") ? ++m_spoilers : 0;
        open_node(Kind::Span, 0, spoiler, ++m_order);
        append_text(m_tree.text.size());
      } else if (name == "br") {
        line_break();
      }
      return;
    }
    if (name == "strong") {
      if (!m_strong.empty()) m_strong.pop_back();
    } else if (name == "em") {
      if (m_em > 0) --m_em;
    } else if (name == "del") {
      if (m_del > 0) --m_del;
    } else if (name == "a") {
      m_link.reset();
    } else if (name == "h1" || name == "h2" || name == "h3") {
      close_topmost(Kind::Heading);
    } else if (name == "ul") {
      close_topmost(Kind::List);
    } else if (name == "blockquote") {
      close_topmost(Kind::Quote);
    } else if (name == "li") {
      const std::uint32_t pos = m_stack.back().list_or_item;
      if (pos != kNone && m_tree.nodes[m_stack[pos].node].kind == Kind::Item) pop_to(pos);
    } else if (name == "span") {
      if (m_stack.size() > 1 && top_kind() == Kind::Span) pop();
    } else if (name == "br") {
      line_break();
    }
  }

 private:
  Kind top_kind() const { return m_tree.nodes[m_stack.back().node].kind; }

  // Open elements of each kind, so that closing a kind that is not open costs nothing.
  std::size_t& count(Kind kind) { return m_open_count[static_cast<std::size_t>(kind)]; }

  void pop() {
    --count(m_tree.nodes[m_stack.back().node].kind);
    m_stack.pop_back();
  }
  // Removes the element at stack position pos and everything above it.
  void pop_to(std::size_t pos) {
    while (m_stack.size() > pos) pop();
  }
  void close_topmost(Kind kind) {
    if (count(kind) == 0) return;
    std::size_t pos = m_stack.size() - 1;
    while (pos > 0 && m_tree.nodes[m_stack[pos].node].kind != kind) --pos;
    if (pos > 0) pop_to(pos);
  }

  void open_node(Kind kind, std::uint8_t level, std::uint32_t spoiler_id, std::uint32_t order) {
    const auto index = static_cast<std::uint32_t>(m_tree.nodes.size());
    m_tree.nodes.push_back(Node{kind, level, spoiler_id, order, {}});
    Child child;
    child.type = Child::Type::Node;
    child.index = index;
    m_tree.nodes[m_stack.back().node].children.push_back(std::move(child));
    const OpenElement& below = m_stack.back();
    const auto pos = static_cast<std::uint32_t>(m_stack.size());
    m_stack.push_back({index, kind == Kind::Span ? below.non_span : pos,
                       kind == Kind::Span && spoiler_id != 0 ? pos : below.spoiler,
                       kind == Kind::List || kind == Kind::Item ? pos : below.list_or_item});
    ++count(kind);
  }

  void line_break() {
    Child child;
    child.type = Child::Type::Break;
    m_tree.nodes[m_stack.back().node].children.push_back(std::move(child));
  }

  // Adds the text from `from` to the end of the text buffer (possibly empty) to the
  // container, with the style the open elements give it.
  void append_text(std::size_t from) {
    RichRun run;
    run.bold = !m_strong.empty();
    run.italic = m_em > 0;
    run.strike = m_del > 0;
    const OpenElement& top = m_stack.back();
    std::uint32_t spoiler_order = 0;
    if (top.spoiler != kNone) {
      const Node& span = m_tree.nodes[m_stack[top.spoiler].node];
      run.spoiler_id = span.spoiler_id;
      run.spoiler = true;
      spoiler_order = span.order;
    }
    if (m_link) {
      const std::uint32_t container = m_stack[top.non_span].node;
      auto [it, inserted] = m_link_ids.try_emplace({m_link_order, container}, m_next_link_id);
      if (inserted) ++m_next_link_id;
      run.link_id = it->second;
    }
    const std::uint32_t strong_order = m_strong.empty() ? 0 : m_strong.back();
    const std::uint32_t link_order = m_link ? m_link_order : 0;
    const std::uint32_t best = std::max({strong_order, link_order, spoiler_order});
    if (best == 0) {
      run.innermost = RunMark::None;
    } else if (best == strong_order) {
      run.innermost = RunMark::Bold;
    } else if (best == link_order) {
      run.innermost = RunMark::Link;
    } else {
      run.innermost = RunMark::Spoiler;
    }
    std::string& buffer = m_tree.text;
    const std::size_t length = buffer.size() - from;
    auto& children = m_tree.nodes[top.node].children;
    if (!children.empty() && children.back().type == Child::Type::Run &&
        same_style(m_tree.styles[children.back().index], run, m_link)) {
      Child& last = children.back();
      if (last.text + last.length != from) {
        // The last run's text is not right before the new text: move it there.
        buffer.append(buffer, last.text, last.length);
        std::rotate(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end() - static_cast<std::ptrdiff_t>(last.length),
                    buffer.end());
        last.text = from;
      }
      last.length += length;
      return;
    }
    // Text mostly alternates between a few styles: the last few made are tried first.
    auto& styles = m_tree.styles;
    std::size_t style = styles.size();
    for (std::size_t k = styles.size(); k > 0 && k + kRecentStyles > styles.size(); --k) {
      if (same_style(styles[k - 1], run, m_link)) {
        style = k - 1;
        break;
      }
    }
    if (style == styles.size()) {
      run.link = m_link;
      styles.push_back(std::move(run));
    }
    Child child;
    child.type = Child::Type::Run;
    child.index = static_cast<std::uint32_t>(style);
    child.text = from;
    child.length = length;
    children.push_back(child);
  }

  static constexpr std::size_t kRecentStyles = 8;

  Tree m_tree;
  std::vector<OpenElement> m_stack;
  std::array<std::size_t, 6> m_open_count{};
  std::vector<std::uint32_t> m_strong;  // order numbers of the open strong entries
  std::size_t m_em = 0, m_del = 0;
  std::optional<RunLink> m_link;
  std::uint32_t m_link_order = 0;
  std::uint32_t m_order = 0;
  std::uint32_t m_spoilers = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> m_link_ids;
  std::uint32_t m_next_link_id = 1;
};

Tree build_tree(std::string_view input) {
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
  TreeBuilder builder;
  std::string& pending = builder.text_buffer();
  pending.reserve(n / 2);
  std::size_t pending_from = 0;
  auto flush = [&] {
    if (pending.size() > pending_from) builder.text(pending_from);
    pending_from = pending.size();
  };
  Tag tag;
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '&') {
      i = decode_entity(s, i, pending);
    } else if (c == '<' && i + 1 < n && qh_base::is_ascii_alpha(s[i + 1])) {
      flush();
      std::size_t after = 0;
      if (!parse_tag(s, i + 1, false, after, tag)) break;
      builder.tag(tag);
      i = after;
    } else if (c == '<' && i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      flush();
      const std::size_t gt = s.find('>', i + 2);
      i = gt == std::string_view::npos ? n : gt + 1;
    } else if (c == '<' && i + 2 < n && s[i + 1] == '/') {
      flush();
      if (qh_base::is_ascii_alpha(s[i + 2])) {
        std::size_t after = 0;
        if (!parse_tag(s, i + 2, true, after, tag)) break;
        builder.tag(tag);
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
  flush();
  return builder.take();
}

// ---- Blocks ----


bool has_style(const RichRun& r) { return r.bold || r.italic || r.strike || r.spoiler || r.link.has_value(); }

bool has_flags_of(const RichRun& other, const RichRun& r) {
  return (!r.bold || other.bold) && (!r.italic || other.italic) && (!r.strike || other.strike);
}

// Collapses whitespace in one run's text in place (the text only shrinks); the text
// is valid UTF-8, so only ASCII bytes and the lead byte of U+2028/U+2029 need a look.
void collapse_whitespace(std::string& text, bool& at_start, bool& in_space) {
  const std::size_t n = text.size();
  std::size_t w = 0;
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool collapsible = b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
    if (b == 0xE2 && detail::line_break_len(text, i) == 3) {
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
  text.resize(w);
}

void normalize_line(std::vector<RichRun>& runs) {
  // 1. Merge neighbours of one style.
  std::size_t count = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (count > 0 && same_style(runs[count - 1], runs[k])) {
      runs[count - 1].text += runs[k].text;
    } else {
      if (count != k) runs[count] = std::move(runs[k]);
      ++count;
    }
  }
  runs.resize(count);
  // 2. Spoilers that show some text (before whitespace collapses).
  std::vector<std::uint32_t> shown;
  for (const auto& run : runs) {
    if (!run.text.empty() && run.spoiler_id != 0) shown.push_back(run.spoiler_id);
  }
  std::sort(shown.begin(), shown.end());
  auto empty_spoiler = [&](const RichRun& r) {
    return r.text.empty() && r.spoiler_id != 0 && !std::binary_search(shown.begin(), shown.end(), r.spoiler_id);
  };
  // 3. Collapse whitespace across the line.
  bool at_start = true;
  bool in_space = false;
  for (auto& run : runs) {
    if (run.text.empty()) {
      if (empty_spoiler(run)) {
        at_start = false;
        in_space = false;
      }
      continue;
    }
    collapse_whitespace(run.text, at_start, in_space);
  }
  // 4. No space at the end of the line.
  if (in_space) {
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      if (empty_spoiler(*it)) break;
      if (!it->text.empty()) {
        it->text.pop_back();
        break;
      }
    }
  }
  // 5. Drop empty runs unless they carry a style that no neighbour shows (neighbours
  // as they stand before any is dropped).
  auto dropped = [&](std::size_t k) {
    const RichRun& r = runs[k];
    if (!r.text.empty()) return false;
    if (!has_style(r)) return true;
    if (k > 0) {
      const RichRun& prev = runs[k - 1];
      if (!prev.text.empty() && has_flags_of(prev, r) &&
          ((r.spoiler_id == 0 && r.link_id == 0) || (prev.spoiler_id == r.spoiler_id && prev.link_id == r.link_id))) {
        return true;
      }
    }
    if (k + 1 == runs.size() || runs[k + 1].text.empty()) return false;
    const RichRun& next = runs[k + 1];
    const bool differs = !has_flags_of(next, r) || (next.spoiler_id != 0 && next.spoiler_id != r.spoiler_id) ||
                         (next.link_id != 0 && next.link_id != r.link_id);
    return !differs;
  };
  // Only empty runs are dropped and a kept run is moved only after both its
  // neighbours were looked at, so the decisions see the runs as they were.
  std::size_t kept = 0;
  bool drop_previous = false;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const bool drop = dropped(k);
    if (k > 0 && !drop_previous) {
      if (kept != k - 1) runs[kept] = std::move(runs[k - 1]);
      ++kept;
    }
    drop_previous = drop;
  }
  if (!runs.empty() && !drop_previous) {
    if (kept != runs.size() - 1) runs[kept] = std::move(runs.back());
    ++kept;
  }
  runs.resize(kept);
}

// The runs moved into a vector that holds just them (a line grown run by run keeps
// up to twice the room it needs).
std::vector<RichRun> exact_copy(std::vector<RichRun>& runs) {
  return std::vector<RichRun>(std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
}

RichRun line_break_run() {
  RichRun run;
  run.text = "\n";
  return run;
}

// What a node has become once built (headings, quotes, lists and items; the root and
// spans are flattened where they stand).
struct Built {
  std::vector<RichRun> runs;          // heading, quote
  std::vector<RichListItem> items;    // list
  RichListItem item;                  // item
};

class BlockBuilder {
 public:
  explicit BlockBuilder(Tree tree) : m_tree(std::move(tree)), m_built(m_tree.nodes.size()) {
    // Children always come after their parent in the arena, so building from the last
    // node backwards finds every child built.
    for (std::size_t k = m_tree.nodes.size(); k-- > 1;) build(static_cast<std::uint32_t>(k));
  }

  std::vector<RichBlock> top_level() {
    std::vector<RichBlock> blocks;
    // The open paragraph's finished lines, and its last line as it is being built.
    std::optional<std::vector<std::vector<RichRun>>> paragraph;
    std::vector<RichRun> line;
    auto end_line = [&] {
      normalize_line(line);
      paragraph->push_back(exact_copy(line));
      line.clear();
    };
    auto close_paragraph = [&] {
      if (!paragraph) return;
      end_line();
      if (!(paragraph->size() == 1 && paragraph->front().empty())) {
        blocks.push_back(RichBlock{RichBlock::Paragraph{std::move(*paragraph)}});
      }
      paragraph.reset();
    };
    for_each_item(0, [&](const Child& child) {
      if (child.type == Child::Type::Run) {
        if (!paragraph) paragraph.emplace();
        line.push_back(run_of(child));
        return;
      }
      if (child.type == Child::Type::Break) {
        if (!paragraph) paragraph.emplace();
        end_line();
        return;
      }
      close_paragraph();
      blocks.push_back(block_of(child.index));
    });
    close_paragraph();
    return blocks;
  }

 private:
  Kind kind(std::uint32_t node) const { return m_tree.nodes[node].kind; }

  // The run a run child stands for, as the result holds it.
  RichRun run_of(const Child& child) const {
    RichRun run = m_tree.styles[child.index];
    run.text.assign(m_tree.text, child.text, child.length);
    return run;
  }
  std::string_view text_of(const Child& child) const {
    return std::string_view(m_tree.text).substr(child.text, child.length);
  }

  RichBlock block_of(std::uint32_t node) {
    Built& b = m_built[node];
    switch (kind(node)) {
      case Kind::Heading: return RichBlock{RichBlock::Heading{std::move(b.runs), m_tree.nodes[node].level}};
      case Kind::Quote: return RichBlock{RichBlock::Quote{std::move(b.runs)}};
      case Kind::List: return RichBlock{RichBlock::List{std::move(b.items)}};
      default: {
        std::vector<RichListItem> items;
        items.push_back(std::move(b.item));
        return RichBlock{RichBlock::List{std::move(items)}};
      }
    }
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
      const auto& children = m_tree.nodes[current].children;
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
  // builder's scratch lists.
  class RunCollector {
   public:
    RunCollector(BlockBuilder& owner, std::vector<RichListItem>* children)
        : m_owner(owner), m_children(children), m_line(owner.m_scratch_line), m_runs(owner.m_scratch_runs) {
      m_line.clear();
      m_runs.clear();
    }
    void add(const Child& child) {
      if (child.type == Child::Type::Run) {
        m_line.push_back(m_owner.run_of(child));
      } else if (child.type == Child::Type::Break) {
        end_line();
      } else {
        Built& b = m_owner.m_built[child.index];
        switch (m_owner.kind(child.index)) {
          case Kind::Heading:
          case Kind::Quote:
            for (auto& run : b.runs) m_line.push_back(std::move(run));
            break;
          case Kind::List: add_items(b.items); break;
          default: {
            std::vector<RichListItem> one;
            one.push_back(std::move(b.item));
            add_items(one);
          }
        }
      }
    }
    std::vector<RichRun> finish() {
      end_line();
      return exact_copy(m_runs);
    }

   private:
    // The lines are normalized one by one and joined by line-break runs.
    void end_line() {
      normalize_line(m_line);
      if (m_lines > 0) m_runs.push_back(line_break_run());
      ++m_lines;
      for (auto& run : m_line) m_runs.push_back(std::move(run));
      m_line.clear();
    }
    void add_items(std::vector<RichListItem>& items) {
      if (m_children != nullptr) {
        for (auto& item : items) m_children->push_back(std::move(item));
        return;
      }
      for (auto& item : items) {
        for (auto& run : item.runs) m_line.push_back(std::move(run));
      }
    }
    BlockBuilder& m_owner;
    std::vector<RichListItem>* m_children;
    std::vector<RichRun>& m_line;  // the line being built
    std::vector<RichRun>& m_runs;  // the finished lines
    std::size_t m_lines = 0;
  };

  std::vector<RichRun> collect_runs(std::uint32_t node, std::vector<RichListItem>* children) {
    RunCollector collector(*this, children);
    for_each_item(node, [&](const Child& child) { collector.add(child); });
    return collector.finish();
  }

  void build(std::uint32_t node) {
    Built& b = m_built[node];
    switch (kind(node)) {
      case Kind::Heading:
      case Kind::Quote: b.runs = collect_runs(node, nullptr); break;
      case Kind::Item: {
        std::vector<RichListItem> children;
        b.item.runs = collect_runs(node, &children);
        b.item.children = std::move(children);
        break;
      }
      case Kind::List: b.items = build_list(node); break;
      default: break;
    }
  }

  std::vector<RichListItem> build_list(std::uint32_t node) {
    std::vector<RichListItem> items;
    auto add_runs = [&](std::vector<RichRun> runs) {
      if (items.empty()) {
        items.emplace_back(std::move(runs), std::vector<RichListItem>{});
      } else {
        for (auto& run : runs) items.back().runs.push_back(std::move(run));
      }
    };
    for (const Child& child : m_tree.nodes[node].children) {
      if (child.type == Child::Type::Run) {
        const std::string_view text = text_of(child);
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
        case Kind::Item: items.push_back(std::move(m_built[child.index].item)); break;
        case Kind::List: {
          auto& nested = m_built[child.index].items;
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
    return items;
  }

  Tree m_tree;
  std::vector<Built> m_built;
  std::vector<std::pair<std::uint32_t, std::size_t>> m_walk;  // for_each_item's work list
  std::vector<RichRun> m_scratch_line, m_scratch_runs;         // the RunCollector's lists
};

}  // namespace

namespace {

std::vector<RichBlock> valid_html_to_rich_text(std::string_view html) {
  BlockBuilder builder(build_tree(html));
  return builder.top_level();
}

}  // namespace

std::vector<RichBlock> html_to_rich_text(std::string_view html) {
  if (qh_base::is_valid_utf8(html)) return valid_html_to_rich_text(html);
  return valid_html_to_rich_text(qh_base::utf8_lossy(html));
}

std::vector<RichBlock> markdown_to_rich_text(std::string_view markdown) {
  // markdown_to_html always gives valid UTF-8.
  return valid_html_to_rich_text(markdown_to_html(markdown));
}

}  // namespace qh_logic::markdown
