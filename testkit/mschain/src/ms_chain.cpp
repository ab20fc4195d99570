/*
 * Plays the whole sign-in chain on one TLS server and links its steps through values it issues
 * itself. The server's handler calls Impl::handle, which finds the step from host and path, logs
 * the request and returns either an override or the answer of that step's method. A step method
 * looks up the value an earlier step stored, compares the request with what it expects, then
 * issues and stores the value the next step will present. One mutex guards the script, overrides,
 * log and issued values, because test code and the server's handler both use them.
 */
#include "qh_testkit/ms_chain.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "qh_base/ascii.hpp"
#include "qh_base/percent.hpp"

namespace qh_testkit {
namespace {

using Json = nlohmann::ordered_json;

// The four host names go into the certificate, the resolve entries, config() and step_of, so a
// change to the set has to reach all of those places. The authorisation page and the token
// endpoint share the login host and differ by path.
constexpr const char* k_login_host = "login.live.test";
constexpr const char* k_xbox_live_host = "user.auth.xboxlive.test";
constexpr const char* k_xsts_host = "xsts.auth.xboxlive.test";
constexpr const char* k_minecraft_host = "api.minecraftservices.test";
constexpr const char* k_client_id = "6a3f1c2e-9b4d-4e7a-8c1f-2d5e6f708192";
constexpr const char* k_xbox_live_rp = "http://auth.xboxlive.test";

// config() hands this text to the client and xsts() expects it back in the body, so both take it
// from here.
std::string minecraft_rp() { return std::string("rp://") + k_minecraft_host + "/"; }

int hex_value(char c) { return qh_base::is_ascii_hex_digit(c) ? qh_base::hex_digit_value(c) : -1; }

// Decodes one form name or value. A '%' without two hex digits after it is kept as it stands
// instead of failing: "a%41+b" gives "aA b", while "50%" stays "50%".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A; the two digits are then skipped.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at '&' and at the first '=' before decoding, so an encoded "%26" or "%3D" inside a value
// does not split it. A target without '?' gives an empty map.
std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    const auto eq = part.find('=');
    // A part without '=' gets an empty value, and emplace keeps the first value when a name occurs
    // twice.
    out.emplace(form_decode(part.substr(0, eq)), eq == std::string_view::npos ? "" : form_decode(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// Without a '?' find gives npos, and substr then returns the whole target.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

Reply json_reply(int status, const Json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  return r;
}

// What the launcher's form encoding makes of a text.
std::string form_encode(std::string_view text) {
  // Letters, digits and "*-._" stay as they are and a space becomes '+'. token() compares bodies
  // byte for byte, so a change to this set changes which requests it accepts.
  return qh_base::percent_encode(
      text, [](unsigned char c) { return qh_base::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; },
      qh_base::SpaceAs::Plus);
}

}  // namespace

const char* to_string(ChainStep step) {
  switch (step) {
    case ChainStep::Authorize: return "authorize";
    case ChainStep::Token: return "token";
    case ChainStep::XboxLive: return "xbox live";
    case ChainStep::Xsts: return "xsts";
    case ChainStep::MinecraftLogin: return "minecraft login";
    case ChainStep::Profile: return "profile";
  }
  // Reached only for a value outside the enumerators, since each case returns.
  return "?";
}

struct MsChain::Impl {
  // Has to stay above server: members are initialised in declaration order, and the server's
  // certificate is issued by this authority.
  TestCa ca = TestCa::create("Sign-in Stand-in Root");
  HttpsServer server{ServerOptions{
      .cert = ca.issue({.dns = {k_login_host, k_xbox_live_host, k_xsts_host, k_minecraft_host}}), .threads = 2}};

  // Locked once by handle and by each public method that touches the fields below. It is not
  // recursive, so next, refuse and the step methods rely on their caller's lock and must not take
  // it themselves.
  mutable std::mutex mutex;
  ChainScript script;
  std::map<ChainStep, Reply> overrides;
  std::map<ChainStep, std::vector<Request>> log;
  std::vector<std::string> refusals;
  std::map<std::string, std::string> codes;  // issued code → its redirect address
  std::set<std::string> refresh_tokens;
  std::set<std::string> access_tokens;
  // The hash is kept with the token so that xsts() can repeat it in its answer and build the pair
  // the login step checks.
  std::map<std::string, std::string> user_tokens;  // Xbox Live token → user hash
  std::set<std::string> xsts_tokens;               // "uhs;xsts" pairs
  std::set<std::string> minecraft_tokens;
  int serial = 0;

  // One counter serves all prefixes, so no two issued values share a number. A first full sign-in
  // gives M.C-code-1, ms-at-2, ms-rt-3, xbl-4, uhs-5, xsts-6 and mc-at-7.
  std::string next(const char* prefix) { return std::string(prefix) + std::to_string(++serial); }

  // Records the reason and also sends it in the 400 answer. The 401 answers and the token
  // endpoint's invalid_grant are built without this method, so they leave no entry in refusals.
  Reply refuse(std::string why) {
    refusals.push_back(std::move(why));
    return json_reply(400, Json{{"error", "invalid_request"}, {"error_description", refusals.back()}});
  }

  // Matches host and path together, so a known path on the wrong host counts as unknown. The query
  // is cut off first.
  std::optional<ChainStep> step_of(const Request& r) const {
    const std::string host = r.host_name();
    const std::string path = path_of(r.target);
    if (host == k_login_host && path == "/oauth20_authorize.srf") return ChainStep::Authorize;
    if (host == k_login_host && path == "/oauth20_token.srf") return ChainStep::Token;
    if (host == k_xbox_live_host && path == "/user/authenticate") return ChainStep::XboxLive;
    if (host == k_xsts_host && path == "/xsts/authorize") return ChainStep::Xsts;
    if (host == k_minecraft_host && path == "/authentication/login_with_xbox") return ChainStep::MinecraftLogin;
    if (host == k_minecraft_host && path == "/minecraft/profile") return ChainStep::Profile;
    return std::nullopt;
  }

  // Holds the lock for the whole request, so steps run one at a time even with two server threads.
  Reply handle(const Request& r) {
    std::lock_guard lock(mutex);
    const auto step = step_of(r);
    // A request to an unknown address appears in refusals but in no step's log.
    if (!step) return refuse("unknown address " + r.host_name() + path_of(r.target));
    // Logged before the override and the checks, so requests() also returns overridden and refused
    // requests.
    log[*step].push_back(r);
    // An override skips the step's checks and issues nothing, so a token made up in its reply is
    // unknown to the following step.
    if (const auto o = overrides.find(*step); o != overrides.end()) return o->second;
    switch (*step) {
      case ChainStep::Authorize: return authorize(r);
      case ChainStep::Token: return token(r);
      case ChainStep::XboxLive: return xbox_live(r);
      case ChainStep::Xsts: return xsts(r);
      case ChainStep::MinecraftLogin: return minecraft_login(r);
      case ChainStep::Profile: return profile(r);
    }
    return refuse("unreachable");
  }

  Reply authorize(const Request& r) {
    if (r.method != "GET") return refuse("authorize: method " + r.method);
    // Not const, because operator[] inserts an empty text for a missing name; a missing parameter
    // thus fails the same comparison as a wrong one.
    auto q = query_of(r.target);
    if (q["client_id"] != k_client_id) return refuse("authorize: client_id " + q["client_id"]);
    if (q["response_type"] != "code") return refuse("authorize: response_type");
    if (q["scope"] != "XboxLive.signin offline_access") return refuse("authorize: scope " + q["scope"]);
    if (q["prompt"] != "select_account") return refuse("authorize: prompt");
    const std::string redirect = q["redirect_uri"];
    if (!redirect.starts_with("http://localhost:")) return refuse("authorize: redirect_uri " + redirect);
    if (q["state"].size() != 32) return refuse("authorize: state " + q["state"]);
    // Comes after the checks, so a malformed request is still refused when the script denies
    // access. No code is issued here.
    if (script.deny_authorization) {
      return Reply::redirect(302, redirect + "/?error=access_denied&error_description=" +
                                      form_encode("The user has denied access to the scope requested by the client "
                                                  "application.") +
                                      "&state=" + q["state"]);
    }
    const std::string code = next("M.C-code-");
    // The decoded redirect address is stored because the token request has to repeat it for this
    // code.
    codes[code] = redirect;
    return Reply::redirect(302, redirect + "/?code=" + code + "&state=" + q["state"]);
  }

  // Issues a new access token for each answer and, if the script allows, a new refresh token. Both
  // are stored before the answer is sent, so the client can use them at once.
  Json token_answer() {
    Json answer = Json::object();
    answer["token_type"] = "bearer";
    if (!script.expires_in.is_null()) answer["expires_in"] = script.expires_in;
    answer["scope"] = "XboxLive.signin XboxLive.offline_access";
    const std::string access = next("ms-at-");
    access_tokens.insert(access);
    answer["access_token"] = access;
    if (script.send_refresh_token) {
      const std::string refresh = next("ms-rt-");
      refresh_tokens.insert(refresh);
      answer["refresh_token"] = refresh;
    }
    answer["user_id"] = "a1b2c3";
    return answer;
  }

  // Uses the parsed fields only to find the code or refresh token, then builds the exact body
  // expected for it and compares the raw text. Field order and encoding therefore matter as much
  // as the values.
  Reply token(const Request& r) {
    if (r.method != "POST") return refuse("token: method " + r.method);
    if (r.header("Content-Type") != "application/x-www-form-urlencoded") return refuse("token: content type");
    // Only this exact Accept value is refused; a request without the header passes.
    if (r.header("Accept") == "application/json") return refuse("token: Accept header");
    // The added '?' lets query_of read a form body as if it were a query.
    auto q = query_of("?" + r.body);
    std::string expected;
    if (q["grant_type"] == "authorization_code") {
      const auto issued = codes.find(q["code"]);
      if (issued == codes.end()) return refuse("token: code not issued");
      expected = "client_id=" + form_encode(k_client_id) + "&code=" + form_encode(q["code"]) +
                 "&grant_type=authorization_code&redirect_uri=" + form_encode(issued->second);
      // Erased before the body is compared, so a wrong body or a scripted refusal uses up the code
      // too. It must follow the building of expected, which reads issued->second.
      codes.erase(issued);  // a code is good once
    } else if (q["grant_type"] == "refresh_token") {
      // Refresh tokens are not erased on use, so the same one can be presented again.
      if (!refresh_tokens.contains(q["refresh_token"])) return json_reply(400, Json{{"error", "invalid_grant"},
                                                                                   {"error_description", "unknown refresh token"}});
      expected = "client_id=" + form_encode(k_client_id) + "&refresh_token=" + form_encode(q["refresh_token"]) +
                 "&grant_type=refresh_token&scope=XboxLive.signin+offline_access";
    } else {
      return refuse("token: grant_type " + q["grant_type"]);
    }
    if (r.body != expected) return refuse("token: body " + r.body);
    // Scripted refusals apply only to a request that passed all the checks above, for both grant
    // types.
    switch (script.token_refusal) {
      case TokenRefusal::None: break;
      case TokenRefusal::InvalidGrant:
        return json_reply(400, Json{{"error", "invalid_grant"},
                                    {"error_description", "AADSTS70000: The provided value for the 'code' parameter is not valid."}});
      case TokenRefusal::InvalidClientSecret:
        return json_reply(401, Json{{"error", "invalid_client"},
                                    {"error_description",
                                     "AADSTS7000218: The request body must contain the following parameter: "
                                     "'client_assertion' or 'client_secret'."},
                                    {"trace_id", "0b7a3c0e-trace"}});
    }
    return json_reply(200, token_answer());
  }

  // With accept set, the Accept header must be exactly "application/json"; otherwise it must be
  // anything but that, and may be absent.
  static bool json_headers(const Request& r, bool accept) {
    if (r.header("Content-Type") != "application/json") return false;
    return accept ? r.header("Accept") == "application/json" : r.header("Accept") != "application/json";
  }

  // Exchanges an access token for a user token and a user hash. The token is looked up first, so
  // an unknown one gets 401, and only then is the body compared.
  Reply xbox_live(const Request& r) {
    if (r.method != "POST" || !json_headers(r, true)) return refuse("xbox live: method or headers");
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object and
    // so ends in the 401 below.
    const Json body = Json::parse(r.body, nullptr, false);
    const Json* ticket = body.is_object() && body.contains("Properties") && body["Properties"].is_object() &&
                                 body["Properties"].contains("RpsTicket")
                             ? &body["Properties"]["RpsTicket"]
                             : nullptr;
    // "d=ms-at-2" gives "ms-at-2". A missing or malformed ticket gives an empty text, which is
    // never in access_tokens because issued tokens carry a prefix.
    const std::string access = ticket && ticket->is_string() && ticket->get<std::string>().starts_with("d=")
                                   ? ticket->get<std::string>().substr(2)
                                   : std::string();
    if (!access_tokens.contains(access)) return json_reply(401, Json::object());
    const Json expected = {{"Properties", {{"AuthMethod", "RPS"}, {"SiteName", k_xbox_live_host}, {"RpsTicket", "d=" + access}}},
                           {"RelyingParty", k_xbox_live_rp},
                           {"TokenType", "JWT"}};
    // The ordered JSON type dumps members in the order written above and without spaces, so the
    // client has to send the same order and compact form.
    if (r.body != expected.dump()) return refuse("xbox live: body " + r.body);
    const std::string user_token = next("xbl-");
    const std::string hash = next("uhs-");
    user_tokens[user_token] = hash;
    return json_reply(200, Json{{"IssueInstant", "2026-01-01T00:00:00.0000000Z"},
                                {"NotAfter", "2026-01-15T00:00:00.0000000Z"},
                                {"Token", user_token},
                                {"DisplayClaims", {{"xui", Json::array({{{"uhs", hash}}})}}}});
  }

  // Exchanges a user token for an XSTS token under the same user hash. The body is rebuilt from
  // the first user token and compared as text, so a second token in the list is refused.
  Reply xsts(const Request& r) {
    if (r.method != "POST" || !json_headers(r, true)) return refuse("xsts: method or headers");
    const Json body = Json::parse(r.body, nullptr, false);
    std::string user_token;
    // at() throws on a missing member, a wrong type or a body that did not parse, so one handler
    // covers all these cases.
    try {
      user_token = body.at("Properties").at("UserTokens").at(0).get<std::string>();
    } catch (const std::exception&) {
      return refuse("xsts: no user token");
    }
    const auto issued = user_tokens.find(user_token);
    if (issued == user_tokens.end()) return json_reply(401, Json::object());
    const Json expected = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({user_token})}}},
                           {"RelyingParty", minecraft_rp()},
                           {"TokenType", "JWT"}};
    if (r.body != expected.dump()) return refuse("xsts: body " + r.body);
    // Checked after the body, so a scripted refusal also shows that the request was right; no
    // token is issued.
    if (script.xsts_refusal_xerr) {
      return json_reply(401, Json{{"Identity", "0"},
                                  {"XErr", *script.xsts_refusal_xerr},
                                  {"Message", ""},
                                  {"Redirect", "https://start.ui.xboxlive.test/CreateAccount"}});
    }
    const std::string xsts_token = next("xsts-");
    // Stored in the form the login step receives, for example "uhs-5;xsts-6", so a valid token
    // sent with another user's hash is not found.
    xsts_tokens.insert(issued->second + ";" + xsts_token);
    return json_reply(200, Json{{"Token", xsts_token}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", issued->second}}})}}}});
  }

  // Compares parsed content and not text, so spacing in the body does not matter, but
  // identityToken must be the only member.
  Reply minecraft_login(const Request& r) {
    if (r.method != "POST" || !json_headers(r, false)) return refuse("minecraft login: method or headers");
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.size() != 1 || !body.contains("identityToken") || !body["identityToken"].is_string()) {
      return refuse("minecraft login: body " + r.body);
    }
    const std::string identity = body["identityToken"];
    const std::string prefix = "XBL3.0 x=";
    // "XBL3.0 x=uhs-5;xsts-6" leaves "uhs-5;xsts-6" after the prefix, which is looked up as one
    // piece.
    if (!identity.starts_with(prefix) || !xsts_tokens.contains(identity.substr(prefix.size()))) {
      return json_reply(401, Json{{"path", "/authentication/login_with_xbox"}, {"error", "UnauthorizedOperationException"},
                                  {"errorMessage", "Invalid identity token"}});
    }
    const std::string token = next("mc-at-");
    minecraft_tokens.insert(token);
    return json_reply(200, Json{{"username", "b1f2"}, {"roles", Json::array()}, {"access_token", token},
                                {"token_type", "Bearer"}, {"expires_in", 86400}});
  }

  Reply profile(const Request& r) {
    if (r.method != "GET") return refuse("profile: method " + r.method);
    const std::string auth = r.header("Authorization").value_or("");
    // 7 is the length of "Bearer " with its space. A missing header was turned into an empty text
    // above and gets the 401.
    if (!auth.starts_with("Bearer ") || !minecraft_tokens.contains(auth.substr(7))) {
      return json_reply(401, Json{{"path", "/minecraft/profile"}, {"errorType", "UNAUTHORIZED"}});
    }
    return json_reply(200, Json{{"id", script.profile_id},
                                {"name", script.player_name},
                                {"skins", Json::array({{{"id", "6a6e65e5"},
                                                        {"state", "ACTIVE"},
                                                        {"url", script.skin_url},
                                                        {"textureKey", "1a2b"},
                                                        {"variant", "CLASSIC"}}})},
                                {"capes", Json::array()}});
  }
};

MsChain::MsChain() : m_impl(std::make_shared<Impl>()) {
  // The handler is held by the server, which Impl owns, so a shared pointer in it would form a
  // cycle and keep Impl alive for good. Locking the weak pointer keeps Impl alive during a request
  // and fails once its destruction has begun.
  std::weak_ptr<Impl> weak = m_impl;
  m_impl->server.set_handler([weak](const Request& r) {
    if (auto impl = weak.lock()) return impl->handle(r);
    return Reply::text(503, "gone");
  });
}

MsChain::~MsChain() = default;

// Takes no lock, as it reads only the server's port and constants. The addresses carry no path.
qh_auth::chain::ChainConfig MsChain::config() const {
  const std::string port = std::to_string(m_impl->server.port());
  qh_auth::chain::ChainConfig c;
  c.authorize_address = std::string("https://") + k_login_host + ":" + port;
  c.token_address = c.authorize_address;
  c.xbox_live_address = std::string("https://") + k_xbox_live_host + ":" + port;
  c.xsts_address = std::string("https://") + k_xsts_host + ":" + port;
  c.minecraft_address = std::string("https://") + k_minecraft_host + ":" + port;
  c.client_id = k_client_id;
  // xbox_live() expects this same host name as SiteName.
  c.site_name = k_xbox_live_host;
  c.xbox_live_relying_party = k_xbox_live_rp;
  c.minecraft_relying_party = minecraft_rp();
  return c;
}

std::vector<std::string> MsChain::resolve() const {
  return m_impl->server.resolve({k_login_host, k_xbox_live_host, k_xsts_host, k_minecraft_host});
}

const std::string& MsChain::ca_pem() const { return m_impl->ca.cert_pem(); }

std::uint16_t MsChain::port() const { return m_impl->server.port(); }

// Applies from the next request handled; codes and tokens already issued stay valid.
void MsChain::set_script(ChainScript script) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->script = std::move(script);
}

void MsChain::override_step(ChainStep step, Reply reply) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->overrides[step] = std::move(reply);
}

void MsChain::clear_overrides() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->overrides.clear();
}

// Adds to the set that token() checks, so it works even when the script sends no refresh tokens.
std::string MsChain::issue_refresh_token() {
  std::lock_guard lock(m_impl->mutex);
  const std::string token = m_impl->next("ms-rt-");
  m_impl->refresh_tokens.insert(token);
  return token;
}

// Returns a copy made under the lock, so later requests do not change it.
std::vector<Request> MsChain::requests(ChainStep step) const {
  std::lock_guard lock(m_impl->mutex);
  const auto it = m_impl->log.find(step);
  return it == m_impl->log.end() ? std::vector<Request>{} : it->second;
}

std::vector<std::string> MsChain::refusals() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->refusals;
}

// Clears only the records. Script, overrides, issued values and the counter stay, so a sign-in
// under way can go on.
void MsChain::clear_log() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->log.clear();
  m_impl->refusals.clear();
}

}  // namespace qh_testkit
