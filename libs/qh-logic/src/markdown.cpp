// The Markdown dialect: escaping, headings, emphasis, links, bare addresses, lists,
// quotes, spoilers and line breaks, each one left-to-right pass over the text.
#include "qh_base/utf8.hpp"
#include "qh_logic/markdown.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "qh_base/ascii.hpp"
#include "qh_base/html.hpp"
#include "qh_paths/text.hpp"
#include "utf8.hpp"

namespace qh_logic::markdown {

using detail::char_len;
using detail::line_break_len;
using detail::space_len;

bool is_text_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_text_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = space_len(text, i);
    if (len == 0) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_text(std::string_view text) {
  text = trim_text_start(text);
  // Walk forward so that multi-byte characters are decoded from their first byte.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = space_len(text, i);
    if (len == 0) {
      i += char_len(text, i);
      end = i;
    } else {
      i += len;
    }
  }
  return text.substr(0, end);
}

namespace {

constexpr std::string_view kLinkOpen = "<(>";   // start of a bracket link's text
constexpr std::string_view kLinkClose = "<)>";  // end of a bracket link's text
constexpr std::string_view kBareLink = "<@>";   // a bare address
constexpr std::string_view kSpoiler = "||";
constexpr std::string_view kLinkAttrs = "\" target=\"_blank\" rel=\"noopener\">";

// The first occurrence of one byte at or after a position, remembered so that many
// starts that share one answer (a run of "[" without "]") cost one search in total.
class NextByte {
 public:
  NextByte(std::string_view text, char c) : m_text(text), m_c(c) {}
  // Position of the byte at or after pos, text.size() when there is none.
  std::size_t at_or_after(std::size_t pos) {
    if (m_known && m_from <= pos && pos <= m_at) return m_at;
    m_known = true;
    m_from = pos;
    m_at = m_text.find(m_c, pos);
    if (m_at == std::string_view::npos) m_at = m_text.size();
    return m_at;
  }

 private:
  std::string_view m_text;
  char m_c;
  bool m_known = false;
  std::size_t m_from = 0;
  std::size_t m_at = 0;
};

// Finds the line-break characters of a text from left to right, each byte that can
// begin one searched for on its own, so that the text is scanned a few bytes at a
// time. Each query's position is at or after the previous one's.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view text) : m_text(text) {}
  // The first line-break character at or after pos (the end of the line that holds
  // pos), text.size() when there is none.
  std::size_t next(std::size_t pos) {
    while (true) {
      const std::size_t first = std::min({at(m_lf, '\n', pos), at(m_cr, '\r', pos), at(m_e2, '\xE2', pos)});
      m_started = true;
      if (first == m_text.size() || first != m_e2 || line_break_len(m_text, first) != 0) return first;
      pos = first + 1;  // another character that begins with 0xE2
    }
  }

 private:
  std::size_t at(std::size_t& known, char c, std::size_t pos) {
    if (!m_started || known < pos) {
      known = std::min(m_text.find(c, pos), m_text.size());
    }
    return known;
  }
  std::string_view m_text;
  bool m_started = false;
  std::size_t m_lf = 0, m_cr = 0, m_e2 = 0;
};

bool follows_line_break(std::string_view text, std::size_t i) {
  if (i == 0) return false;
  if (text[i - 1] == '\n' || text[i - 1] == '\r') return true;
  return i >= 3 && line_break_len(text, i - 3) == 3;
}

std::size_t scheme_len(std::string_view text, std::size_t i) {
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("https://")) return 8;
  if (rest.starts_with("http://")) return 7;
  return 0;
}

// A delimiter right after `never_opens_after` is never an opening one: it is copied
// as text unless an earlier delimiter takes it as its partner.
std::string replace_delimited_valid(std::string_view text, std::string_view delimiter, std::string_view opening,
                                    std::string_view closing, std::string_view never_opens_after = {}) {
  if (delimiter.empty()) return std::string(text);
  const std::size_t n = text.size();
  const std::size_t dl = delimiter.size();
  const std::size_t first_len = char_len(delimiter, 0);
  std::string out;
  out.reserve(n + 16);
  // The line end found last, valid for starts in [line_from, line_to].
  LineBreaks line_breaks(text);
  std::size_t line_from = 1, line_to = 0;
  // A search from miss_from to the end of its line that found no partner: later
  // searches on that line from further right find none either.
  bool missed = false;
  std::size_t miss_from = 0, miss_eol = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t next = text.find(delimiter[0], i);
    if (next == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, next - i));
    i = next;
    if (text.substr(i, dl) != delimiter) {
      out += text[i];
      ++i;
      continue;
    }
    if (!never_opens_after.empty() && text.substr(0, i).ends_with(never_opens_after)) {
      out.append(delimiter);
      i += dl;
      continue;
    }
    const std::size_t start = i + dl;
    if (!(line_from <= start && start <= line_to)) {
      line_from = start;
      line_to = line_breaks.next(start);
    }
    const std::size_t eol = line_to;
    std::size_t found = std::string_view::npos;
    if (!(missed && miss_eol == eol && miss_from <= start)) {
      found = text.substr(start, eol - start).find(delimiter);
      if (found == std::string_view::npos) {
        missed = true;
        miss_from = start;
        miss_eol = eol;
      }
    }
    if (found != std::string_view::npos) {
      out.append(opening);
      out.append(text.substr(start, found));
      out.append(closing);
      i = start + found + dl;
    } else {
      out.append(delimiter.substr(0, first_len));
      i += first_len;
    }
  }
  return out;
}

std::string replace_at_word_start_valid(std::string_view text, std::string_view marker) {
  if (marker.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if ((i == 0 || follows_line_break(text, i)) && text.substr(i).starts_with(marker)) {
      std::size_t p = i + marker.size();
      if (p < text.size() && space_len(text, p) != 0) {
        while (p < text.size()) {
          const std::size_t len = space_len(text, p);
          if (len == 0) break;
          p += len;
        }
        i = p;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// Cuts the text at every line-break character, rewrites each piece and keeps the
// separators as they were.
template <class Rewrite>
std::string line_pass(std::string_view text, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size() + 32);
  LineBreaks line_breaks(text);
  std::size_t piece = 0;
  for (std::size_t i = line_breaks.next(0); i < text.size(); i = line_breaks.next(piece)) {
    const std::size_t len = line_break_len(text, i);
    rewrite(out, text.substr(piece, i - piece));
    out.append(text.substr(i, len));
    piece = i + len;
  }
  rewrite(out, text.substr(piece));
  return out;
}

struct LinePrefix {
  std::string_view prefix;
  std::string_view tag;
};

// A line that begins with one of the prefixes (tried in order) becomes the tag around
// the rest of the line. Several prefixes in one pass act as one pass per prefix in
// that order when no tag a pass adds can begin a line another prefix matches.
std::string prefix_pass(std::string_view text, std::span<const LinePrefix> prefixes) {
  const char first = prefixes.front().prefix.front();  // the prefixes share it
  return line_pass(text, [&](std::string& out, std::string_view piece) {
    if (piece.starts_with(first)) {
      for (const auto& [prefix, tag] : prefixes) {
        if (!piece.starts_with(prefix)) continue;
        out += '<';
        out.append(tag);
        out += '>';
        out.append(piece.substr(prefix.size()));
        out += "</";
        out.append(tag);
        out += '>';
        return;
      }
    }
    out.append(piece);
  });
}

// "### " first, then "## ", then "# ": a heading's tag never begins with "#".
constexpr LinePrefix kHeadings[] = {{"### ", "h3"}, {"## ", "h2"}, {"# ", "h1"}};
constexpr LinePrefix kQuote[] = {{"&gt; ", "blockquote"}};

// A bracket link "[TEXT](TARGET)": the "[" at open, the "]" at close, the target from
// target to the ")" at paren.
struct BracketLink {
  std::size_t open, close, target, paren;
};

// The bracket-link scan shared by the three link forms. At each "[" the text runs to
// the first "]" after it and must not be empty, and "(" must follow; target_end(t)
// then checks the target starting at t and gives the position of its closing ")", or
// npos. on_text receives the text between links, on_link each link; scanning resumes
// after the ")". The "]" and ")" searches are remembered, so a long run of "[" without
// a partner costs one search, not one per "[".
template <class TargetEnd, class OnText, class OnLink>
void parse_bracket_links(std::string_view text, TargetEnd target_end, OnText on_text, OnLink on_link) {
  const std::size_t n = text.size();
  NextByte bracket(text, ']');
  std::size_t copied = 0;
  std::size_t i = text.find('[');
  while (i != std::string_view::npos) {
    const std::size_t j = bracket.at_or_after(i + 1);
    if (j < n && j > i + 1 && j + 1 < n && text[j + 1] == '(') {
      const std::size_t k = target_end(j + 2);
      if (k != std::string_view::npos) {
        on_text(text.substr(copied, i - copied));
        on_link(BracketLink{i, j, j + 2, k});
        copied = k + 1;
        i = text.find('[', copied);
        continue;
      }
    }
    i = text.find('[', i + 1);
  }
  on_text(text.substr(copied));
}

// The link form: "https://" or "http://" and at least one character before the ")".
std::vector<BracketLink> find_bracket_links(std::string_view text) {
  std::vector<BracketLink> links;
  NextByte paren(text, ')');
  parse_bracket_links(
      text,
      [&](std::size_t t) {
        const std::size_t sl = scheme_len(text, t);
        if (sl == 0) return std::string_view::npos;
        const std::size_t k = paren.at_or_after(t + sl);
        return k < text.size() && k > t + sl ? k : std::string_view::npos;
      },
      [](std::string_view) {}, [&](const BracketLink& link) { links.push_back(link); });
  return links;
}

// End of a bare address whose scheme ends at from: the first space character,
// quotation mark, "<" or ">", or limit.
std::size_t address_end(std::string_view text, std::size_t from, std::size_t limit) {
  std::size_t p = from;
  while (p < limit) {
    const char b = text[p];
    if (b == '"' || b == '<' || b == '>' || space_len(text, p) != 0) break;
    p += char_len(text, p);
  }
  return p < limit ? p : limit;
}

struct LinkPart {
  enum class Kind : std::uint8_t { Open, Close, Bare } kind;
  bool spoiler_tail = false;  // a Bare address ending in "||", left after its placeholder
  std::size_t from = 0, length = 0;  // the target of Open, the address of Bare, in LinkParts::texts
};

// The link parts of a text in order, with copies of their targets and addresses, so
// that the text they were found in need not be kept.
struct LinkParts {
  std::vector<LinkPart> list;
  std::string texts;

  void add(LinkPart::Kind kind, std::string_view text, bool spoiler_tail = false) {
    list.push_back({kind, spoiler_tail, texts.size(), text.size()});
    texts.append(text);
  }
  std::string_view text(const LinkPart& part) const { return std::string_view(texts).substr(part.from, part.length); }
};

// Finds the bracket links and bare addresses of the text as it stands after the
// heading pass and puts placeholders in their place, so that the emphasis, strike
// and spoiler passes never see (or change) a link address; the visible text of a
// bracket link stays in the text between its two placeholders.
std::string hide_links(std::string_view text, LinkParts& parts) {
  const std::vector<BracketLink> links = find_bracket_links(text);
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n + 64);
  std::size_t next_link = 0;
  const BracketLink* inside = nullptr;
  std::size_t i = 0;
  while (i < n) {
    if (inside == nullptr && next_link < links.size() && i == links[next_link].open) {
      inside = &links[next_link++];
      out.append(kLinkOpen);
      parts.add(LinkPart::Kind::Open, text.substr(inside->target, inside->paren - inside->target));
      ++i;
      continue;
    }
    if (inside != nullptr && i == inside->close) {
      out.append(kLinkClose);
      parts.add(LinkPart::Kind::Close, {});
      i = inside->paren + 1;
      inside = nullptr;
      continue;
    }
    // An address that is the whole start of a link's text is that link's text, not a
    // second link.
    if (text[i] == 'h' && !(inside != nullptr && i == inside->open + 1)) {
      const std::size_t sl = scheme_len(text, i);
      if (sl != 0) {
        const std::size_t limit =
            inside != nullptr ? inside->close : (next_link < links.size() ? links[next_link].open : n);
        const std::size_t end = address_end(text, i + sl, limit);
        if (end > i + sl) {
          // A final "||" stays in the text for the spoiler pass, which takes it only
          // to close a spoiler opened before the address; otherwise it comes back.
          const bool tail = end - (i + sl) > kSpoiler.size() && text.substr(end - kSpoiler.size(), kSpoiler.size()) == kSpoiler;
          out.append(kBareLink);
          if (tail) out.append(kSpoiler);
          parts.add(LinkPart::Kind::Bare, text.substr(i, end - i), tail);
          i = end;
          continue;
        }
      }
    }
    // Copy up to the next possible address or link boundary.
    const std::size_t boundary =
        inside != nullptr ? inside->close : (next_link < links.size() ? links[next_link].open : n);
    const std::size_t next = std::min(text.find('h', i + 1), boundary);
    out.append(text, i, next - i);
    i = next;
  }
  return out;
}

std::string show_links(std::string_view text, const LinkParts& parts) {
  if (parts.list.empty()) return std::string(text);
  // Each placeholder (three bytes) becomes its tag, a bare address its link.
  std::size_t size = text.size();
  for (const LinkPart& p : parts.list) {
    if (p.kind == LinkPart::Kind::Close) {
      size += 1;
    } else {
      size += p.length + kLinkAttrs.size() + 6 + (p.kind == LinkPart::Kind::Bare ? p.length + 4 : 0);
    }
  }
  std::string out;
  out.reserve(size);
  std::size_t part = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, lt - i));
    const std::string_view here = text.substr(lt, 3);
    if ((here == kLinkOpen || here == kLinkClose || here == kBareLink) && part < parts.list.size()) {
      const LinkPart& p = parts.list[part++];
      if (p.kind == LinkPart::Kind::Close) {
        out += "</a>";
        i = lt + 3;
      } else {
        i = lt + 3;
        std::string_view target = parts.text(p);
        // The "||" that the spoiler pass did not take to close a spoiler is the address's.
        if (p.spoiler_tail) {
          if (text.substr(i).starts_with(kSpoiler)) {
            i += kSpoiler.size();
          } else {
            target.remove_suffix(kSpoiler.size());
          }
        }
        out += "<a href=\"";
        out.append(target);
        out.append(kLinkAttrs);
        if (p.kind == LinkPart::Kind::Bare) {
          out.append(target);
          out += "</a>";
        }
      }
    } else {
      out += '<';
      i = lt + 1;
    }
  }
  return out;
}

std::string list_pass(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 32);
  // A list is written straight into out, as one line.
  std::vector<std::size_t> widths;
  bool li_open = false;
  bool first_line = true;
  auto start_line = [&] {
    if (!first_line) out += '\n';
    first_line = false;
  };
  auto close_all = [&] {
    for (std::size_t k = widths.size(); k > 0; --k) {
      if (li_open) out += "</li>";
      out += "</ul>";
      li_open = true;
    }
    widths.clear();
    li_open = false;
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::size_t p = 0;
    std::size_t width = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) width += line[p++] == ' ' ? 1 : 2;
    bool item = p + 1 < line.size() && (line[p] == '-' || line[p] == '*') && (line[p + 1] == ' ' || line[p + 1] == '\t');
    std::string_view content;
    if (item) {
      std::size_t c = p + 1;
      while (c < line.size() && (line[c] == ' ' || line[c] == '\t')) ++c;
      content = line.substr(c);
      for (std::size_t k = 0; k < content.size() && item; ++k) {
        if (content[k] == '\r' || (content[k] == '\xE2' && line_break_len(content, k) == 3)) item = false;
      }
    }
    if (item) {
      if (widths.empty()) start_line();
      if (widths.empty() || width > widths.back()) {
        out += "<ul>";
        widths.push_back(width);
      } else {
        while (widths.size() > 1 && width < widths.back()) {
          if (li_open) out += "</li>";
          out += "</ul>";
          widths.pop_back();
          li_open = true;
        }
        if (li_open) out += "</li>";
      }
      out += "<li>";
      out.append(content);
      li_open = true;
    } else {
      close_all();
      start_line();
      out.append(line);
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  close_all();
  return out;
}

std::string line_feeds_to_br(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 3 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, lf - i));
    out += "<br>";
    i = lf + 1;
  }
  return out;
}

constexpr std::string_view kBr = "<br>";

// End of the br-run at i (text at i begins with "<br>"), and its number of "<br>".
std::size_t br_run_end(std::string_view text, std::size_t i, std::size_t& count) {
  count = 0;
  while (text.substr(i).starts_with(kBr)) {
    ++count;
    i += kBr.size();
    while (i < text.size()) {
      const std::size_t len = space_len(text, i);
      if (len == 0) break;
      i += len;
    }
  }
  return i;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> tags) {
  for (const std::string_view tag : tags) {
    if (text.starts_with(tag)) return true;
  }
  return false;
}

// Rewrites a text over itself, for passes that only drop parts of it: what they keep
// is copied down from at or after the write position.
class ShrinkInPlace {
 public:
  explicit ShrinkInPlace(std::string& text) : m_text(text) {}
  // Keeps the length bytes at from (from is at or after the end written so far).
  void keep(std::size_t from, std::size_t length) {
    if (from != m_end) std::memmove(m_text.data() + m_end, m_text.data() + from, length);
    m_end += length;
  }
  // Writes a text no longer than what was read since the end written so far.
  void put(std::string_view piece) {
    std::memcpy(m_text.data() + m_end, piece.data(), piece.size());
    m_end += piece.size();
  }
  void finish() { m_text.resize(m_end); }

 private:
  std::string& m_text;
  std::size_t m_end = 0;
};

// Rewrites the text in place, keeping what lies between its runs of breaks and
// handing each run (from lt to end, count breaks) to on_run.
template <class OnRun>
void rewrite_br_runs(std::string& text, OnRun on_run) {
  ShrinkInPlace out(text);
  const std::string_view t = text;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t lt = t.find(kBr, i);
    if (lt == std::string_view::npos) {
      out.keep(i, t.size() - i);
      break;
    }
    out.keep(i, lt - i);
    std::size_t count = 0;
    const std::size_t end = br_run_end(t, lt, count);
    on_run(out, t, lt, end, count);
    i = end;
  }
  out.finish();
}

// Line-break cleanup: no break right before or after a block element, and a run of
// several breaks becomes one. Each pass only drops text, so all work in the text's
// own buffer.
std::string br_cleanup(std::string text) {
  // 1. No break right before a block.
  rewrite_br_runs(text, [](ShrinkInPlace& out, std::string_view t, std::size_t lt, std::size_t end, std::size_t) {
    if (!starts_with_any(t.substr(end), {"<h1>", "<h2>", "<h3>", "<ul>", "<blockquote>"})) out.keep(lt, end - lt);
  });
  // 2. No break right after a block.
  {
    ShrinkInPlace out(text);
    const std::string_view t = text;
    static constexpr std::array<std::string_view, 5> kClosers = {"</h1>", "</h2>", "</h3>", "</ul>", "</blockquote>"};
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t lt = t.find("</", i);
      if (lt == std::string_view::npos) {
        out.keep(i, t.size() - i);
        break;
      }
      out.keep(i, lt - i);
      std::size_t after = lt;
      for (const std::string_view closer : kClosers) {
        if (t.substr(lt).starts_with(closer)) {
          after = lt + closer.size();
          break;
        }
      }
      if (after == lt) {
        out.keep(lt, 2);
        i = lt + 2;
        continue;
      }
      out.keep(lt, after - lt);
      while (true) {
        std::size_t q = after;
        while (q < t.size()) {
          const std::size_t len = space_len(t, q);
          if (len == 0) break;
          q += len;
        }
        if (!t.substr(q).starts_with(kBr)) break;
        after = q + kBr.size();
      }
      i = after;
    }
    out.finish();
  }
  // 3. Blank lines collapse into one break.
  rewrite_br_runs(text, [](ShrinkInPlace& out, std::string_view, std::size_t lt, std::size_t end, std::size_t count) {
    if (count >= 2) {
      out.put(kBr);  // the run read holds two breaks at least
    } else {
      out.keep(lt, end - lt);
    }
  });
  return text;
}

}  // namespace

std::string replace_delimited(std::string_view text, std::string_view delimiter, std::string_view opening,
                              std::string_view closing) {
  if (!qh_base::is_valid_utf8(text) || !qh_base::is_valid_utf8(delimiter)) {
    return replace_delimited_valid(qh_base::utf8_lossy(text), qh_base::utf8_lossy(delimiter), opening, closing);
  }
  return replace_delimited_valid(text, delimiter, opening, closing);
}

std::string replace_at_word_start(std::string_view text, std::string_view marker) {
  if (!qh_base::is_valid_utf8(text) || !qh_base::is_valid_utf8(marker)) {
    return replace_at_word_start_valid(qh_base::utf8_lossy(text), qh_base::utf8_lossy(marker));
  }
  return replace_at_word_start_valid(text, marker);
}

std::string markdown_to_html(std::string_view markdown) {
  if (markdown.empty()) return {};
  std::string text = qh_base::is_valid_utf8(markdown)
                         ? qh_base::escape_html(markdown)
                         : qh_base::escape_html(qh_base::utf8_lossy(markdown));
  text = prefix_pass(text, kHeadings);
  LinkParts parts;
  text = hide_links(text, parts);
  text = replace_delimited_valid(text, "**", "<strong>", "</strong>");
  text = replace_delimited_valid(text, "__", "<strong>", "</strong>");
  text = replace_delimited_valid(text, "*", "<em>", "</em>");
  text = replace_delimited_valid(text, "_", "<em>", "</em>");
  text = replace_delimited_valid(text, "~~", "<del>", "</del>");
  text = list_pass(text);
  text = prefix_pass(text, kQuote);
  text = replace_delimited_valid(text, kSpoiler, "<span class=\"spoiler\">", "</span>", kBareLink);
  text = show_links(text, parts);
  return br_cleanup(line_feeds_to_br(text));
}

std::string changelog_modal_links(std::string_view html_in) {
  const std::string html = qh_base::utf8_lossy(html_in);
  const std::string_view text = html;
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n + 64);
  // The check of the last target looked at: many "[" may share one "](".
  std::size_t checked = std::string_view::npos;
  std::size_t checked_end = std::string_view::npos;
  auto modal_target = [&](std::size_t t) {
    if (t == checked) return checked_end;
    checked = t;
    checked_end = std::string_view::npos;
    if (!text.substr(t).starts_with("modal:")) return checked_end;
    std::size_t p = t + 6;
    while (p < n && (qh_base::is_ascii_alnum(text[p]) || text[p] == '-' || text[p] == '_')) ++p;
    if (p > t + 6 && p < n && text[p] == ')') checked_end = p;
    return checked_end;
  };
  parse_bracket_links(
      text, modal_target, [&](std::string_view piece) { out.append(piece); },
      [&](const BracketLink& link) {
        out += "<a href=\"#\" class=\"changelog-modal-link\" data-modal=\"";
        out.append(text.substr(link.target + 6, link.paren - (link.target + 6)));
        out += "\">";
        out.append(text.substr(link.open + 1, link.close - (link.open + 1)));
        out += "</a>";
      });
  return out;
}

namespace {

std::string plain_links(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  NextByte paren(text, ')');
  parse_bracket_links(
      text,
      [&](std::size_t t) {
        const std::size_t k = paren.at_or_after(t);
        return k < text.size() && k > t ? k : std::string_view::npos;
      },
      [&](std::string_view piece) { out.append(piece); },
      [&](const BracketLink& link) { out.append(text.substr(link.open + 1, link.close - (link.open + 1))); });
  return out;
}

}  // namespace

std::string markdown_to_plain_text(std::string_view markdown) {
  std::string text = qh_base::utf8_lossy(markdown);
  for (const std::string_view marker : {"###", "##", "#"}) text = replace_at_word_start_valid(text, marker);
  for (const std::string_view delimiter : {"**", "__", "*", "_", "~~"}) {
    text = replace_delimited_valid(text, delimiter, "", "");
  }
  text = plain_links(text);
  text = replace_at_word_start_valid(text, ">");
  text = replace_delimited_valid(text, "||", "", "");
  return std::string(trim_text(text));
}

}  // namespace qh_logic::markdown
