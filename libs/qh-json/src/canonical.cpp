/*
 * Serialises a JSON value tree into one growing string by recursive descent. `canonical_json`
 * starts with an empty string and hands it to `write`, which picks a branch by the value's type
 * and calls itself for elements and members. Strings and keys go through
 * `append_canonical_string`, and numbers needing a double's form through
 * `append_ecmascript_number`. Object members are ordered by `utf16_less` before any of them is
 * written. No state outlives a call, and output is only ever appended.
 */
#include "qh_json/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qh_base/hex.hpp"
#include "qh_base/utf8.hpp"

namespace qh_json {
namespace {

constexpr std::uint64_t kExactIntegerLimit = 9007199254740992ULL;  // 2^53

// Decodes one character of UTF-8 at `i`, advancing `i`; a byte that does not start a
// well-formed sequence stands for itself.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  // Needs `i < s.size()`, since the fallback below reads `s[i]`. That fallback advances by one
  // byte, so a malformed key still lets the comparison loop finish.
  const qh_base::Utf8Sequence sequence = qh_base::decode_utf8(s.substr(i));
  if (!sequence.valid) return static_cast<unsigned char>(s[i++]);
  i += sequence.length;
  return sequence.code_point;
}

// The first UTF-16 code unit of a character and, for one outside the BMP, the second.
std::uint32_t first_unit(std::uint32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

// Recursion goes as deep as the value nests, so stack use follows the depth of the tree passed in.
void write(std::string& out, const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer: {
      const auto n = v.get<std::int64_t>();
      // Negating after the cast to unsigned keeps the smallest 64-bit integer defined: it yields
      // 2^63, where `-n` would overflow.
      const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      // Below 2^53 each integer is exactly a double, so plain decimal matches the double's text.
      // Above it the value rounds first: 9007199254740993 comes out as 9007199254740992.
      if (magnitude < kExactIntegerLimit) {
        out += std::to_string(n);
      } else {
        append_ecmascript_number(out, static_cast<double>(n));
      }
      return;
    }
    case T::number_unsigned: {
      const auto n = v.get<std::uint64_t>();
      if (n < kExactIntegerLimit) {
        out += std::to_string(n);
      } else {
        append_ecmascript_number(out, static_cast<double>(n));
      }
      return;
    }
    case T::number_float:
      append_ecmascript_number(out, v.get<double>());
      return;
    case T::string:
      append_canonical_string(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      return;
    }
    case T::object: {
      // Sorting pointers leaves the const value untouched and copies no subtree.
      std::vector<const std::pair<const std::string, nlohmann::ordered_json>*> members;
      members.reserve(v.size());
      for (const auto& m : v.get_ref<const nlohmann::ordered_json::object_t&>()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(),
                       [](const auto* a, const auto* b) { return utf16_less(a->first, b->first); });
      out += '{';
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ',';
        first = false;
        append_canonical_string(out, m->first);
        out += ':';
        write(out, m->second);
      }
      out += '}';
      return;
    }
    case T::binary:
      out += "null";
      return;
  }
}

}  // namespace

std::string canonical_json(const nlohmann::ordered_json& value) {
  std::string out;
  write(out, value);
  return out;
}

void append_ecmascript_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Negative zero compares equal to 0 and is caught here; further down its sign would be written.
  if (value == 0) {
    out += '0';
    return;
  }
  // The shortest digits that read back to the same double, in the form d.ddde±x.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // The copy gives `atoi` the terminating null a string_view lacks, and `atoi` accepts the leading
  // plus in "+21".
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // value = 0.d1...dk × 10^n
  // Whole numbers up to 21 digits, padded with zeros: 100 gives digits "1" and n = 3, so two zeros
  // follow.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

std::string ecmascript_number(double value) {
  std::string out;
  append_ecmascript_number(out, value);
  return out;
}

void append_canonical_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        // Where `char` is signed, bytes from 0x80 up are negative and would pass the `< 0x20`
        // test, escaping raw UTF-8.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
          out += "\\u00";
          qh_base::append_hex(out, u);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

bool utf16_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint32_t ca = next_code_point(a, i);
    const std::uint32_t cb = next_code_point(b, j);
    if (ca == cb) continue;
    const std::uint32_t ua = first_unit(ca);
    const std::uint32_t ub = first_unit(cb);
    // U+1F600 has first unit 0xD83D and so sorts before U+E000, although its code point is larger.
    if (ua != ub) return ua < ub;
    return ca < cb;  // both outside the BMP with the same high surrogate
  }
  // One text is a prefix of the other, and the shorter sorts first. Equal texts give false, as the
  // sort's strict ordering requires.
  return i == a.size() && j < b.size();
}

}  // namespace qh_json
