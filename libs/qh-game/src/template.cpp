/*
 * Turns a start command with ${name} placeholders into the argument list for the game.
 * prepare_template must come first, because it finds the quick-play pairs by their literal
 * placeholder text and settles the server address. That address and the result of select_identity
 * have their places in the inputs of placeholder_values, whose table expand_template then looks up
 * by name. Expansion happens on one string that is split afterwards, so quoting decides what stays
 * together, and the blocked arguments are looked for last, in the finished list.
 */
#include <qh_game/template.hpp>

#include <array>

#include <qh_game/args.hpp>
#include <qh_game/uuid.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>

#include <qh_base/ascii.hpp>
#include <qh_base/unicode.hpp>

namespace qh_game::tmpl {
namespace {

constexpr std::string_view kMultiplayerPair = "--quickPlayMultiplayer ${quickPlayMultiplayer}";

// Leaves out the underscore and bytes outside ASCII, so "my_host" and "hóst" are refused.
bool is_host_char(char c) {
  return qh_base::is_ascii_alnum(c) || c == '-' || c == '.';
}


// The template without a leading program name followed by white space.
std::string_view without_program_name(std::string_view text) {
  // The order does not decide the result: "java" also matches the start of "javaw -a", but the "w"
  // after it is not white space, so the name is passed over.
  static constexpr std::array<std::string_view, 4> kNames = {"javaw.exe", "java.exe", "javaw", "java"};
  for (const auto name : kNames) {
    if (!qh_base::istarts_with(text, name)) continue;
    std::size_t at = name.size();
    std::size_t after_space = at;
    while (after_space < text.size()) {
      // Looks ahead with a copy, so `after_space` stays in front of the first character that is
      // not white space.
      std::size_t next = after_space;
      if (!qh_base::unicode::is_white_space(qh_base::unicode::next_code_point(text, next))) break;
      after_space = next;
    }
    // Without white space behind it the name is kept: "java" alone and "javaw.exeX" are returned
    // unchanged.
    if (after_space > at) return text.substr(after_space);
  }
  return text;
}

// The value without characters below U+0020 and without double quotes.
std::string cleaned(std::string_view value) {
  // A double quote inside a value would flip the quoting state in split_arguments and let the
  // value break up into several arguments.
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // The cast matters where char is signed: the bytes of non-ASCII letters would be negative
    // there and be dropped as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') continue;
    out += c;
  }
  return out;
}

// The result points into `values` and is valid as long as that is; nullptr means the name is
// unknown. Of two equal names the first wins.
const std::string* find_value(const PlaceholderValues& values, std::string_view name) {
  for (const auto& [key, value] : values) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Splits at U+0020 outside double quotes. The quotes are dropped and there is no escape character:
// a"b c"d becomes the single argument "ab cd", while an empty pair "" standing alone yields
// nothing. An unclosed quote reaches to the end of the text.
std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      // After the move the content is unspecified; clearing makes it a known empty string again.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

// Spaces around the pattern stay, which does no harm to the later split, as it skips empty
// arguments.
void remove_first(std::string& text, std::string_view pattern) {
  if (pattern.empty()) return;
  const auto at = text.find(pattern);
  if (at != std::string::npos) text.erase(at, pattern.size());
}

// Accepts "host" or "host:port", with a host of 1 to 253 permitted characters and a port of one to
// five digits.
bool is_valid_server_address(std::string_view address) {
  const auto colon = address.find(':');
  // Without a colon, `colon` is npos and the whole address is the host.
  const std::string_view host = address.substr(0, colon);
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    if (!is_host_char(c)) return false;
  }
  if (colon == std::string_view::npos) return true;
  // A second colon ends up in here and fails the digit test: "a:1:2" gives the port "1:2".
  const std::string_view port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Starts from the default address and replaces it just when the given one is valid. An empty
// address keeps the pair and joins the default; an invalid one loses the pair as well.
PreparedTemplate prepare_template(std::string_view template_text, bool auto_connect,
                                  std::string_view server_address, std::string_view default_server_address) {
  PreparedTemplate out{std::string(template_text), std::string(default_server_address)};
  // These three values are empty in placeholder_values. Left in place, the flag would remain
  // without a value, since the split drops empty arguments, and it would stand directly before the
  // next one. The match is exact, down to the single space.
  remove_first(out.text, "--quickPlayPath ${quickPlayPath}");
  remove_first(out.text, "--quickPlaySingleplayer ${quickPlaySingleplayer}");
  remove_first(out.text, "--quickPlayRealms ${quickPlayRealms}");
  if (!auto_connect) {
    qh_log::info("[GameController] Auto-connect disabled, removing quickPlayMultiplayer");
    remove_first(out.text, kMultiplayerPair);
  }
  if (server_address.empty()) return out;
  if (is_valid_server_address(server_address)) {
    qh_log::info("[GameController] Using server IP from backend: {}", server_address);
    out.server_address = std::string(server_address);
  } else {
    qh_log::warn("[GameController] Ignoring invalid server address: {}", server_address);
    // The default stays in server_address, but with the pair gone the game is not sent there in
    // place of the address that was refused.
    remove_first(out.text, kMultiplayerPair);
  }
  return out;
}

PlayerIdentity select_identity(std::string_view player_name, const std::optional<std::string>& access_token,
                               const std::optional<std::string>& profile_id) {
  // Without a token the identity is an offline one, and a given profile id is ignored.
  if (!access_token) return {uuid::player_uuid("OfflinePlayer:", player_name), "0", "legacy"};
  return {profile_id ? *profile_id : uuid::player_uuid("MicrosoftPlayer:", player_name), *access_token, "msa"};
}

// Builds the table in a fixed order that the tests check by position. The version and the asset
// index fall back to "1.20.1" and "index" when unset.
PlaceholderValues placeholder_values(const PlaceholderInputs& in) {
  using qh_paths::node::path_to_text;
  PlaceholderValues values = {
      {"natives_directory", path_to_text(in.home_dir / "natives")},
      {"launcher_name", "MyLauncher"},
      {"launcher_version", "1.0.0"},
      {"classpath", in.classpath},
      {"auth_player_name", in.player_name},
      {"version_name", in.version_id.value_or("1.20.1")},
      {"game_directory", path_to_text(in.game_dir)},
      {"assets_root", path_to_text(in.home_dir / "assets")},
      {"assets_index_name", in.asset_index.value_or("index")},
      {"auth_uuid", in.identity.uuid},
      {"auth_access_token", in.identity.access_token},
      {"auth_xuid", "0"},
      {"user_type", in.identity.user_type},
      {"clientid", "0"},
      {"version_type", "release"},
      {"resolution_width", "1280"},
      {"resolution_height", "720"},
      {"quickPlayPath", ""},
      {"quickPlaySingleplayer", ""},
      {"quickPlayRealms", ""},
      {"quickPlayMultiplayer", in.server_address},
  };
  std::string with_spaces;
  // Collects names and not values, which keeps the access token out of the log.
  for (const auto& [name, value] : values) {
    if (value.find(' ') == std::string::npos) continue;
    if (!with_spaces.empty()) with_spaces += ", ";
    with_spaces += name;
  }
  if (!with_spaces.empty())
    qh_log::info("[GameController] Values with spaces (will be auto-quoted): {}", with_spaces);
  return values;
}

// Replaces the placeholders from left to right, then splits and checks. An unknown name stops the
// expansion with an error, while "${}" and an unclosed "${" stay as text.
std::expected<std::vector<std::string>, GameError> expand_template(std::string_view prepared_template,
                                                                   const PlaceholderValues& values) {
  const std::string_view text = without_program_name(prepared_template);
  std::string expanded;
  expanded.reserve(text.size());
  std::size_t quotes_before = 0;  // double quotes of the template before `at`
  std::size_t at = 0;
  // Copies template text and counts its quotes on the way. Values are not counted and need not be,
  // because cleaned() has removed theirs.
  const auto copy_until = [&](std::size_t end) {
    for (std::size_t i = at; i < end; ++i) {
      if (text[i] == '"') ++quotes_before;
    }
    expanded.append(text.substr(at, end - at));
    at = end;
  };
  while (at < text.size()) {
    const auto open = text.find("${", at);
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    copy_until(open);
    if (close == open + 2) {  // "${}": kept as text
      // Copies just the "${"; the next round goes on at the "}", so the loop moves forward.
      copy_until(open + 2);
      continue;
    }
    // For "${classpath}" at 0 the brace is at 11, and 11 - 0 - 2 = 9 is the length of the name.
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const std::string* value = find_value(values, name);
    if (!value) return std::unexpected(GameError{GameError::MissingPlaceholder{std::string(name)}});
    const std::string clean = cleaned(*value);
    // An even count means the placeholder is outside template quotes, so a value with spaces needs
    // its own pair. In "--name=${auth_player_name}" with quotes around it the count is 1; another
    // quote there would close the outer one and split the name.
    if (!clean.empty() && clean.find(' ') != std::string::npos && quotes_before % 2 == 0) {
      expanded += '"';
      expanded += clean;
      expanded += '"';
    } else {
      expanded += clean;
    }
    at = close + 1;
  }
  // Brings over the rest, including an unclosed "${" at which the loop stopped.
  copy_until(text.size());

  auto arguments = split_arguments(expanded);
  // Checked after substitution and splitting, so an argument that comes out of a placeholder value
  // is caught too.
  if (auto blocked = args::find_blocked_argument(arguments)) {
    qh_log::error("[GameController] Blocked dangerous JVM argument from start command: {}", *blocked);
    return std::unexpected(GameError{GameError::BlockedJvmArg{std::move(*blocked)}});
  }
  return arguments;
}

}  // namespace qh_game::tmpl
