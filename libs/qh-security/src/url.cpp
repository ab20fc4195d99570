// The WHATWG basic URL parser, host parser (domain, IPv4, IPv6, opaque) and serialiser.
#include "qh_security/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <utility>

#include <qh_base/ascii.hpp>
#include <qh_base/percent.hpp>
#include <qh_base/utf8.hpp>

namespace qh_security {
namespace {

// Turns raw text into a Url and back into a string. Url::parse hands the text to UrlParser::run,
// which cleans it and walks it byte by byte through a state machine, filling scheme, credentials,
// host, port, path, query and fragment; a relative reference takes what it lacks from a base. Host
// text goes to parse_host_impl, which sorts it into IPv6, opaque, IPv4 or domain and stores the
// serialised form. Percent-encoding is done while parsing, so pathname and href just join stored
// pieces. A failure gives nullopt, not a partly filled Url.
constexpr int kEof = -1;

using qh_base::is_ascii_alnum;
using qh_base::is_ascii_alpha;
using qh_base::is_ascii_digit;
using qh_base::is_ascii_hex_digit;

// Percent-encode sets, one predicate per set over a byte.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// True means the byte has to be escaped. '%' is in none of the sets, so escapes already in the
// input stay as they are and a lone '%' passes through too.
bool in_set(unsigned char c, EncodeSet set) {
  // Holds for whichever set is asked for. Bytes from 0x80 up are escaped one by one, so a two-byte
  // UTF-8 character becomes two escapes, and the switch below deals with printable ASCII alone.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      // Builds on Path by recursion, so a byte added to Path is escaped in credentials as well.
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    qh_base::append_percent_escape(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// The test is negated because in_set names the bytes to escape, while percent_encode is given the
// ones to leave alone.
std::string encode(std::string_view s, EncodeSet set) {
  return qh_base::percent_encode(s, [set](unsigned char c) { return !in_set(c, set); });
}

// Decodes once, without rescanning its output: "%2541" becomes "%41", not "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, hence i + 2. A cut-off or malformed escape such as
    // "%4" or "%zz" takes the else branch and is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
      out.push_back(static_cast<char>(qh_base::hex_digit_value(s[i + 1]) * 16 + qh_base::hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_forbidden_host_cp(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the check for opaque hosts: a '%' that is still there after decoding is refused in
// a domain, while an opaque host may keep it.
bool is_forbidden_domain_cp(unsigned char c) {
  return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------------

// Result of the IPv4 number parser: nothing on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A bare "0" has just one
  // character and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has nothing left after its prefix and counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) d = qh_base::hex_digit_value(c);
    else if (radix == 10 && is_ascii_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap is just under 2^40. Multiplying it by 16 still fits 64 bits, so digits can go on
    // without wrapping, and it lies above the largest limit parse_ipv4 tests, 2^32.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already too big
  }
  return value;
}

// The parts are views into s, so s must outlive them. There is at least one part, even for empty
// input, which is what lets callers use back() unchecked; "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts, while "a.." still has an empty last part and does not.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Tested apart from the number parser so that "09", which is not valid octal, still counts as a
  // number. parse_ipv4 then refuses the host, where it would otherwise pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts; the last one fills the bytes the others leave over. "192.168.257" has
// 257 for its low two bytes and gives 192.168.1.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part may use 5 - size bytes: below 2^32 when it stands alone, below 256 as the
  // fourth. split_dots returns at least one part, so size is not zero here.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Leading parts fill the address from the top byte down: in "127.1" the 127 is shifted by 24 and
  // added to 1, giving 0x7F000001.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  // Index at which the pieces after "::" begin. Having a value also records that a "::" was seen,
  // so a second one is refused.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  // A leading ':' is valid just as half of "::". The index moves to 1 because the compression
  // stands for at least one zero piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    // Keeps the writes to address in range: a ninth piece is refused before it is read.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(qh_base::hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    // The digits just read as hexadecimal turn out to be decimal, so p steps back over them. The
    // dotted tail fills two pieces and so must start at index 6 or lower.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!piece) piece = number;
          else if (*piece == 0) return std::nullopt;
          else piece = *piece * 10 + number;
          if (*piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The tail has stored its own pieces, and piece_index may now be 8, so the store after this
      // block must be skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' must have a piece after it, so "1:" fails. In "1::" the next byte is the
      // second ':', which the top of the loop handles.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
  // "1::2", compress is 2 and piece_index 3, so one swap takes the 2 from index 2 to index 7.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be written out. Empty input, from "[]", ends here as
    // well.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a single zero piece from being compressed, and the strict comparison below
  // lets the first of two equally long runs win.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) { best_len = j - i; compress = i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // Further in, the piece before has already written one ':', so a second completes the "::".
      // At index 0 nothing has been written, so both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // Drops leading zeros but runs at least once, so a piece of value 0 still prints "0".
    do { piece.insert(piece.begin(), kHex[v & 0xF]); v >>= 4; } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- Domains -------------------------------------------------------------------

// UTS 46 processing as the URL Standard asks for it: non-transitional, without the
// STD3 rules, with the bidi and joiner checks. It is immutable, so one serves every
// thread, and it is kept for the whole process (also while it exits).
const UIDNA* uts46() {
  // Runs once, on first use. A failed open is kept as nullptr, after which names that need IDNA
  // processing are refused and plain ASCII ones still work.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// What UTS 46 reports but the URL Standard does not refuse: CheckHyphens and
// VerifyDnsLength are off (empty labels and long labels or names pass; an empty
// result is refused below).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS 46 ToASCII of a whole domain name; nothing when it reports an error the URL
// Standard keeps.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // ICU takes 32-bit lengths. With the input held to INT_MAX / 4, the buffer of twice its size
  // plus 64 still fits.
  if (idna == nullptr || domain.size() > INT_MAX / 4) return std::nullopt;
  // Punycode and the mappings rarely grow a name by much; a longer result asks again.
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt gets a buffer of just
    // that size.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // IDNA problems come back in info.errors while status stays successful, so both are tested. A
    // buffer with no room for the final NUL gives a warning, which U_FAILURE does not count.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// The URL Standard's domain to ASCII (not strict).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool needs_idna = false;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) needs_idna = true;
  // Punycode labels are ASCII but still have to be decoded and validated, so one "xn--" label
  // sends the whole name through ICU.
  if (!needs_idna) {
    for (auto label : split_dots(domain))
      if (qh_base::istarts_with(label, "xn--")) needs_idna = true;
  }
  // An ASCII name without a Punycode label comes out of UTS 46 lower-cased and
  // otherwise as it went in.
  std::optional<std::string> result = needs_idna ? uts46_to_ascii(domain) : qh_base::ascii_lower(domain);
  if (!result || result->empty()) return std::nullopt;
  // Has to follow the mapping, which can create forbidden characters: a fullwidth slash comes out
  // as '/'.
  for (char c : *result)
    if (is_forbidden_domain_cp(static_cast<unsigned char>(c))) return std::nullopt;
  return result;
}

// The input must be valid UTF-8 already. is_opaque is set for schemes that are not special; their
// hosts are neither decoded nor lower-cased, and digits in them are not read as IPv4.
std::optional<UrlHost> parse_host_impl(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    // The stored text keeps its square brackets, which serialize_ipv6 adds, so href can write it
    // out as it is.
    return UrlHost{HostKind::Ipv6, serialize_ipv6(*a)};
  }
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host_cp(static_cast<unsigned char>(c))) return std::nullopt;
    return UrlHost{HostKind::Opaque, encode(input, EncodeSet::C0Control)};
  }
  // Decoding can produce bytes that are not valid UTF-8, so they are repaired before the IDNA
  // step.
  std::string domain = qh_base::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Tested after decoding and mapping, so "%31%32%37.1" becomes "127.1" and then 127.0.0.1. Once
  // the name ends in a number there is no way back to a domain: a bad address fails.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return UrlHost{HostKind::Ipv4, serialize_ipv4(*v4)};
  }
  return UrlHost{HostKind::Domain, std::move(*ascii)};
}

}  // namespace

// Reads the text by the rules for special schemes, so the result is never an opaque host.
std::optional<UrlHost> parse_host(std::string_view input) {
  return parse_host_impl(qh_base::utf8_lossy(input), false);
}

// "file" is a special scheme but has no default port, so it gives nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The two characters must end the text or be followed by a delimiter: "C:/x" and "C|" match, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}
bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && qh_base::istarts_with(s, "%2e")); }
// The path state leaves '.' and '%' unescaped, so a segment can arrive here with its dots still
// written as "%2e" in either case.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  std::string l = qh_base::ascii_lower(s);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
}  // namespace

// run is static and keeps its working state in locals, so calls share no parser state. It fills
// the m_ fields of Url directly.
class UrlParser {
 public:
  static std::optional<Url> run(std::string_view raw, const Url* base);
};

namespace {
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

void shorten_path(std::vector<std::string>& path, std::string_view scheme) {
  // A file path made up of just a drive stays whole, so ".." cannot climb above "C:". An empty
  // path is left empty too.
  if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}
}  // namespace

std::optional<Url> UrlParser::run(std::string_view raw, const Url* base) {
  // Strip leading and trailing C0 controls and spaces; remove tabs and newlines.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string stripped;
  stripped.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') stripped.push_back(raw[i]);
  const std::string input = qh_base::utf8_lossy(stripped);

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Positions are signed because p can be set to -1 to start again from the first byte.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining = [&](std::ptrdiff_t i) -> std::string_view {
    return i + 1 < n ? std::string_view(input).substr(static_cast<std::size_t>(i + 1)) : std::string_view();
  };
  auto from = [&](std::ptrdiff_t i) -> std::string_view {
    return i < n ? std::string_view(input).substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(i, 0)))
                 : std::string_view();
  };
  auto special = [&] { return is_special_scheme(url.m_scheme); };

  // One byte is handled per round, then p moves on. A state that does --p makes the next state see
  // the same byte again, and the end of input is handed on in the same way as kEof.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(qh_base::ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(qh_base::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.m_scheme = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before later states
          // append to it.
          buffer.clear();
          if (url.m_scheme == "file") {
            state = State::File;
          } else if (special() && base && base->m_scheme == url.m_scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining(p).starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // No slash after the scheme, as in "mailto:x", makes the rest one opaque string, not a
            // list of segments. OpaquePath dereferences this value, so it has to be set first.
            url.m_opaque_path = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // The text was no scheme after all, so reading starts over at byte 0 once the loop adds
          // one.
          p = -1;
        }
        break;

      case State::NoScheme:
        // Without a base there is nothing to resolve against. A base with an opaque path has no
        // segments to work on, so just a "#fragment" reference is accepted.
        if (!base || (base->m_opaque_path && c != '#')) return std::nullopt;
        if (base->m_opaque_path && c == '#') {
          url.m_scheme = base->m_scheme;
          url.m_opaque_path = base->m_opaque_path;
          url.m_query = base->m_query;
          url.m_fragment = std::string();
          state = State::Fragment;
        } else if (base->m_scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining(p).starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // base is not null here: both states that lead to Relative are entered after a check for
        // it.
        url.m_scheme = base->m_scheme;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.m_username = base->m_username;
          url.m_password = base->m_password;
          url.m_host = base->m_host;
          url.m_port = base->m_port;
          url.m_path = base->m_path;
          url.m_query = base->m_query;
          if (c == '?') {
            url.m_query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.m_fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            // A new path replaces the last segment and drops the query: "c" against "/a/b?q" gives
            // "/a/c". Empty input skips this and keeps both, though not the base's fragment.
            url.m_query.reset();
            shorten_path(url.m_path, url.m_scheme);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash replaces the path but keeps the authority. The slash is already consumed, so
          // the path state starts with its first segment.
          url.m_username = base->m_username;
          url.m_password = base->m_password;
          url.m_host = base->m_host;
          url.m_port = base->m_port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining(p).starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials: "a@b@h" gives the user name
          // "a%40b". The Userinfo set leaves '%' alone, so this escape is not encoded twice.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char bc : buffer) {
            // The first ':' separates name and password and is dropped; later ones go into the
            // password, escaped.
            if (bc == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.m_password : url.m_username,
                           static_cast<unsigned char>(bc), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons inside square brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host_impl(buffer, !special());
          if (!host) return std::nullopt;
          url.m_host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.m_host = UrlHost{HostKind::Empty, ""};
          } else {
            auto host = parse_host_impl(buffer, !special());
            if (!host) return std::nullopt;
            url.m_host = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint64_t>(d - '0');
              // Checked after each digit, so a long run of digits fails before port can overflow.
              // Leading zeros are harmless: "00080" is 80.
              if (port > 65535) return std::nullopt;
            }
            auto def = default_port(url.m_scheme);
            if (def && *def == port) url.m_port.reset();
            else url.m_port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        // This state is also reached from NoScheme, where the scheme has not been set yet.
        url.m_scheme = "file";
        url.m_host = UrlHost{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->m_scheme == "file") {
          url.m_host = base->m_host;
          url.m_path = base->m_path;
          url.m_query = base->m_query;
          if (c == '?') {
            url.m_query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.m_fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.m_query.reset();
            if (!starts_with_windows_drive_letter(from(p))) shorten_path(url.m_path, url.m_scheme);
            else url.m_path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->m_scheme == "file") {
            url.m_host = base->m_host;
            if (!starts_with_windows_drive_letter(from(p)) && !base->m_path.empty() &&
                is_normalized_windows_drive_letter(base->m_path[0]))
              url.m_path.push_back(base->m_path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            url.m_host = UrlHost{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            auto host = parse_host_impl(buffer, !special());
            if (!host) return std::nullopt;
            // Domains are lower-cased by now, so other spellings such as "LOCALHOST" match too and
            // become the empty host.
            if (host->text == "localhost") host = UrlHost{HostKind::Empty, ""};
            url.m_host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.m_query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.m_fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // At the end of a path, a dot segment leaves an empty segment behind, so "/a/b/.."
          // becomes "/a/". Before a slash it leaves nothing: "/a/../b" becomes "/b".
          if (is_double_dot(buffer)) {
            shorten_path(url.m_path, url.m_scheme);
            if (!slash) url.m_path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.m_path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Rewrites "C|" as "C:", but just for the first segment. shorten_path and FileSlash
            // look for the ':' form there.
            if (url.m_scheme == "file" && url.m_path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.m_path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.m_query = std::string();
            state = State::Query;
          }
          if (c == '#') {
            url.m_fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.m_query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.m_fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is escaped. Left bare, it would end the
          // string once those parts are cut off, and parsing that string again would strip it.
          int next = at(p + 1);
          if (next == '?' || next == '#') url.m_opaque_path->append("%20");
          else url.m_opaque_path->push_back(' ');
        } else if (c != kEof) {
          append_encoded(*url.m_opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is buffered raw and encoded in one go. m_query has a value because the
          // states that switch to Query set it to an empty string first.
          url.m_query->append(encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query));
          buffer.clear();
          if (c == '#') {
            url.m_fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // Likewise, m_fragment was set by the state that switched here. A further '#' is kept as
        // text, since nothing leaves this state before the end.
        if (c != kEof) append_encoded(*url.m_fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // If a state stepped back at the end of input, p is below n and the loop goes on, so the next
    // state also sees the end. Stopping on kEof alone would leave the URL without its last parts.
    if (c == kEof && p >= n) break;
  }
  return url;
}

// base may be null and is just read; the result holds copies of what it takes from it.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

bool Url::is_special() const { return is_special_scheme(m_scheme); }

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (m_port) return m_port;
  return default_port(m_scheme);
}

// A slash goes before each segment, so an empty list gives "" and a final empty segment gives a
// trailing slash.
std::string Url::pathname() const {
  if (m_opaque_path) return *m_opaque_path;
  std::string out;
  for (const auto& seg : m_path) {
    out.push_back('/');
    out += seg;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = m_scheme + ":";
  if (m_host) {
    out += "//";
    // A password without a user name still counts as credentials and prints as ":password@".
    if (!m_username.empty() || !m_password.empty()) {
      out += m_username;
      if (!m_password.empty()) {
        out.push_back(':');
        out += m_password;
      }
      out += "@";
    }
    out += m_host->text;
    if (m_port) {
      out.push_back(':');
      out += std::to_string(*m_port);
    }
  }
  // With no host, a path such as "//x" would read as an authority when parsed again. Writing
  // "foo:/.//x" avoids that, as the single dot is dropped on parsing.
  if (!m_host && !m_opaque_path && m_path.size() > 1 && m_path[0].empty()) out += "/.";
  out += pathname();
  if (m_query) {
    out.push_back('?');
    out += *m_query;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (m_fragment) {
    out.push_back('#');
    out += *m_fragment;
  }
  return out;
}

}  // namespace qh_security
