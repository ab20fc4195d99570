// The event reader: nlohmann json's SAX parser underneath, with our own positions,
// depth limit, trailing-text rule and fault descriptions on top.
#include "qh_json/events.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qh_base/ascii.hpp"

namespace qh_json {
namespace {

// Walks the text for the parser and records how far it has fetched, so that every
// event can be given the place where reading stood.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** fetched) : m_at(at), m_fetched(fetched) {}

  reference operator*() const { return *m_at; }
  // Advancing is what reports progress: the new position is written through the shared slot, so
  // the copies the parser makes of an iterator all move the same marker. The marker stands one
  // past the last byte stepped over.
  TrackingIterator& operator++() {
    ++m_at;
    if (m_fetched != nullptr) *m_fetched = m_at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Slots are left out of the comparison, so a tracking iterator can equal an end iterator that
  // has none.
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.m_at == b.m_at; }

 private:
  const char* m_at = nullptr;
  const char** m_fetched = nullptr;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column of the place just before byte offset `end` (the byte at end - 1 is
// the one reading stopped at; end == 0 is the start).
JsonError error_at(std::string_view text, std::size_t end, std::string description) {
  // The parser can count the end of input as one more character read, which puts a position past
  // the text; without the clamp the loop would index beyond it.
  end = std::min(end, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{std::move(description), line, end - line_start};
}

// End of a JSON number that starts at `at` (the parser has accepted it already).
std::size_t number_end(std::string_view text, std::size_t at) {
  auto digits = [&] {
    while (at < text.size() && qh_base::is_ascii_digit(text[at])) ++at;
  };
  if (at < text.size() && text[at] == '-') ++at;
  // A leading zero is the whole integer part, so "01" ends after the 0 and the 1 is left over as
  // trailing text.
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else {
    digits();
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits();
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    digits();
  }
  // For "-1.5e+3 x" read from 0 this is 7, the index of the space.
  return at;
}

// Our description of a fault that the parser reports; `end` is just past the byte at
// which it stopped.
std::string describe_parse_failure(std::string_view text, std::size_t end, std::string_view what) {
  auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
  // The last marker is taken because the message may quote input ahead of it, and 11 is the length
  // of "; expected ". Without a marker `wanted` stays empty and no wants() test matches.
  const std::size_t expected_at = what.rfind("; expected ");
  const std::string_view wanted =
      expected_at == std::string_view::npos ? std::string_view{} : what.substr(expected_at + 11);
  auto wants = [&](std::string_view s) { return wanted.find(s) != std::string_view::npos; };
  if (has("number overflow")) return "number out of range";
  // Has to come before the plain token tests at the end, since the same missing token reads
  // differently there: a wanted ']' is an unfinished list here, but "expected `,` or `]`" when
  // other text follows.
  if (has("unexpected end of input")) {
    if (wants("']'")) return "EOF while parsing a list";
    if (wants("'}'") || wants("':'") || wants("string literal")) return "EOF while parsing an object";
    return "EOF while parsing a value";
  }
  if (has("last read:")) {  // the scanner refused the text itself
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("forbidden character after backslash") || has("must be followed by 4 hex digits")) {
      return "invalid escape";
    }
    // Must precede the broader "surrogate" test, because the parser's message for an unpaired
    // leading surrogate contains that word too.
    if (has("must be followed by U+DC00")) return "lone leading surrogate in hex escape";
    if (has("surrogate") || has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("invalid number")) return "invalid number";
    if (has("invalid literal")) {
      // A word that began like null, true or false is a misspelt one.
      std::size_t start = std::min(end, text.size());
      // Steps back onto the byte where reading stopped, then over the letters before it. For
      // "nul]" with end 4, start goes from 3 back to 0 and finds 'n', so the answer is "expected
      // ident"; for "[x" with end 2 it stays on 'x' and the answer is "expected value".
      start = start > 0 ? start - 1 : 0;
      auto letter = [](char c) { return qh_base::is_ascii_alpha(c); };
      while (start > 0 && letter(text[start - 1])) --start;
      const char first = start < text.size() ? text[start] : '\0';
      return first == 'n' || first == 't' || first == 'f' ? "expected ident" : "expected value";
    }
    return "expected value";
  }
  if (wants("']'")) return "expected `,` or `]`";
  if (wants("'}'")) return "expected `,` or `}`";
  if (wants("':'")) return "expected `:`";
  if (wants("string literal")) return "key must be a string";
  if (wants("end of input")) return "trailing characters";
  return "expected value";
}

// Turns the parser's callbacks into sink events, stopping at the first fault.
class Bridge {
 public:
  using json = nlohmann::json;

  Bridge(std::string_view text, EventSink& sink, ReadOptions options)
      : m_text(text), m_sink(sink), m_options(options), m_fetched(text.data()) {}

  // The iterators write through this address, so the bridge must stay in place and outlive them.
  const char** fetched_slot() { return &m_fetched; }
  std::optional<JsonError>& failure() { return m_failure; }
  bool top_was_number() const { return m_top_number; }

  bool null() { return scalar(m_sink.on_null(), false); }
  bool boolean(bool v) { return scalar(m_sink.on_bool(v), false); }
  bool number_integer(json::number_integer_t v) { return scalar(m_sink.on_signed(v), true); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(m_sink.on_unsigned(v), true); }
  bool number_float(json::number_float_t v, const std::string& text) {
    return scalar(m_sink.on_float(v, text), true);
  }
  bool string(std::string& v) { return scalar(m_sink.on_string(std::move(v)), false); }
  // JSON text has no binary values; the parser's SAX interface requires the callback all the same.
  bool binary(json::binary_t&) { return fail(fetched(), "expected value"); }
  bool key(std::string& k) { return check(m_sink.on_key(std::move(k)), fetched()); }
  bool start_object(std::size_t) { return open(m_sink.on_begin_object()); }
  bool end_object() { return close(m_sink.on_end_object()); }
  bool start_array(std::size_t) { return open(m_sink.on_begin_array()); }
  bool end_array() { return close(m_sink.on_end_array()); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!m_failure) m_failure = error_at(m_text, position, describe_parse_failure(m_text, position, ex.what()));
    return false;
  }

 private:
  std::size_t fetched() const { return static_cast<std::size_t>(m_fetched - m_text.data()); }

  // After a number the parser has looked one byte ahead, unless the text ended.
  std::size_t number_place() const {
    const std::size_t at = fetched();
    // With "[12]" the parser has fetched the ']' to learn that the number ended, so fetched() is 4
    // and the place is 3, just past the 2. With "12" there was nothing more to fetch, so fetched()
    // is 2 and is already right. The digit test tells this from "12 ", where the last byte fetched
    // is the space.
    if (at == m_text.size() && at > 0 && qh_base::is_ascii_digit(m_text[at - 1])) return at;
    return at > 0 ? at - 1 : 0;
  }

  bool fail(std::size_t at, std::string description) {
    // The first fault is kept, and returning false makes the parser stop.
    if (!m_failure) m_failure = error_at(m_text, at, std::move(description));
    return false;
  }
  bool check(EventSink::Result r, std::size_t at) {
    if (r) return true;
    return fail(at, std::move(r).error());
  }
  bool scalar(EventSink::Result r, bool number) {
    // At depth 0 the scalar is the whole document. Containers leave the flag false, because their
    // values arrive at depth 1 or more.
    if (m_depth == 0) m_top_number = number;
    return check(std::move(r), number ? number_place() : fetched());
  }
  bool open(EventSink::Result r) {
    // The sink has already received the begin event, since it was sent to compute `r`; the limit
    // still takes precedence over a fault the sink returned. With max_depth 2, the third '[' of
    // "[[[" is refused.
    if (m_depth >= m_options.max_depth) return fail(fetched(), "recursion limit exceeded");
    ++m_depth;
    return check(std::move(r), fetched());
  }
  bool close(EventSink::Result r) {
    // Cannot drop below zero: the parser reports an end only for a container whose begin returned
    // true, and that begin raised the depth.
    --m_depth;
    return check(std::move(r), fetched());
  }

  std::string_view m_text;
  EventSink& m_sink;
  ReadOptions m_options;
  const char* m_fetched;
  std::size_t m_depth = 0;
  bool m_top_number = false;
  std::optional<JsonError> m_failure;
};

}  // namespace

// Reads one value, then checks that nothing but whitespace follows. Events reach the sink while
// parsing is still under way, so a sink may have acted on much of the document before an error is
// returned, trailing text included.
std::expected<void, JsonError> read_events(std::string_view text, EventSink& sink, ReadOptions options) {
  // The parser would skip a byte-order mark; the launcher's answers are read as
  // UTF-8 from their first byte, where one cannot begin a value.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    return std::unexpected(error_at(text, 1, "expected value"));
  }
  Bridge bridge(text, sink, options);
  const TrackingIterator first(text.data(), bridge.fetched_slot());
  // Needs no slot, as it is compared against and not advanced.
  const TrackingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    // Non-strict parsing stops after the first value, which leaves trailing text to the check
    // below and its own error position.
    ok = nlohmann::json::sax_parse(first, last, &bridge, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception& e) {
    // The parser reports its faults through parse_error; anything thrown is unexpected.
    if (!bridge.failure()) bridge.failure() = JsonError{e.what(), 0, 0};
  }
  // Tested before `ok`, because a refusal by the sink or the depth limit also makes the parser
  // return false, and the recorded fault says where and why.
  if (bridge.failure()) return std::unexpected(std::move(*bridge.failure()));
  if (!ok) return std::unexpected(error_at(text, text.size(), "EOF while parsing a value"));

  // A string, literal or container is finished by its own last byte, so the fetched position is
  // already the end of the value.
  std::size_t end = static_cast<std::size_t>(*bridge.fetched_slot() - text.data());
  if (bridge.top_was_number()) {
    std::size_t start = 0;
    while (start < text.size() && is_ws(text[start])) ++start;
    // The byte fetched after a number may be trailing text. In "12x" the fetched position is 3,
    // which would hide the x; measuring the number again gives 2, and the fault is reported at
    // column 3.
    end = number_end(text, start);
  }
  while (end < text.size() && is_ws(text[end])) ++end;
  if (end < text.size()) return std::unexpected(error_at(text, end + 1, "trailing characters"));
  return {};
}

namespace found {
std::string null() { return "null"; }
std::string boolean(bool value) { return fmt::format("boolean `{}`", value); }
std::string integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string floating(std::string_view text) { return fmt::format("floating point `{}`", text); }
// Goes through the library's serializer to get the shortest digits that read back as the same
// double, so 2.50 appears as 2.5.
std::string floating(double value) { return floating(nlohmann::json(value).dump()); }
std::string string(std::string_view value) {
  std::string out = "string \"";
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative where char is signed;
        // they are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}
std::string sequence() { return "sequence"; }
std::string map() { return "map"; }
}  // namespace found

// For a value of the wrong kind; `found` is expected to be a phrase from the functions above, as
// in "invalid type: boolean `true`, expected ...".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
// For a value whose kind fits but whose content does not, such as an integer beyond its limit.
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

}  // namespace qh_json
