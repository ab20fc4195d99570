#include <qh_core/launch_token.hpp>

#include <bitset>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>
#include <qh_json/events.hpp>

namespace qh_core::launch {

namespace {

constexpr std::string_view kRecord = "struct LaunchTokenResponse";

// Reads the three optional members of the top-level object.
class ResponseSink final : public qh_json::EventSink {
 public:
  LaunchTokenResponse response;

  Result on_null() override { return scalar(Kind::Null, qh_json::found::null()); }
  Result on_bool(bool v) override { return scalar(Kind::Other, qh_json::found::boolean(v)); }
  Result on_signed(std::int64_t v) override { return scalar(Kind::Other, qh_json::found::integer(v)); }
  Result on_unsigned(std::uint64_t v) override {
    m_unsigned = v;
    return scalar(Kind::Unsigned, qh_json::found::integer(v));
  }
  Result on_float(double, std::string_view t) override { return scalar(Kind::Other, qh_json::found::floating(t)); }
  Result on_string(std::string&& v) override {
    m_string = std::move(v);
    return scalar(Kind::String, qh_json::found::string(m_string));
  }
  Result on_key(std::string&& key) override {
    m_member = Member::None;
    if (m_depth != 1) return {};
    const Member member = key == "token" ? Member::Token : key == "ttlMs" ? Member::TtlMs
                          : key == "error"                           ? Member::Error
                                                                     : Member::None;
    if (member == Member::None) return {};
    const auto bit = static_cast<std::size_t>(member);
    if (m_seen.test(bit)) return std::unexpected(qh_json::duplicate_field(key));
    m_seen.set(bit);
    m_member = member;
    return {};
  }
  Result on_begin_object() override { return open(qh_json::found::map()); }
  Result on_end_object() override { return close(); }
  Result on_begin_array() override { return open(qh_json::found::sequence()); }
  Result on_end_array() override { return close(); }

 private:
  enum class Kind { Null, String, Unsigned, Other };
  enum class Member : std::size_t { Token = 0, TtlMs = 1, Error = 2, None = 3 };

  static std::string_view expected_of(Member member) {
    return member == Member::TtlMs ? "u64" : "a string";
  }

  Result scalar(Kind kind, const std::string& found) {
    if (m_depth == 0) return std::unexpected(qh_json::invalid_type(found, kRecord));
    if (m_depth != 1 || m_member == Member::None) return {};
    const Member member = std::exchange(m_member, Member::None);
    if (kind == Kind::Null) return {};
    if (member == Member::TtlMs) {
      if (kind != Kind::Unsigned) return std::unexpected(qh_json::invalid_type(found, expected_of(member)));
      response.ttl_ms = m_unsigned;
      return {};
    }
    if (kind != Kind::String) return std::unexpected(qh_json::invalid_type(found, expected_of(member)));
    (member == Member::Token ? response.token : response.error) = std::move(m_string);
    return {};
  }
  Result open(const std::string& found) {
    if (m_depth == 0 && found != qh_json::found::map()) return std::unexpected(qh_json::invalid_type(found, kRecord));
    if (m_depth == 1 && m_member != Member::None)
      return std::unexpected(qh_json::invalid_type(found, expected_of(m_member)));
    ++m_depth;
    return {};
  }
  Result close() {
    --m_depth;
    return {};
  }

  int m_depth = 0;
  Member m_member = Member::None;
  std::bitset<3> m_seen;
  std::string m_string;
  std::uint64_t m_unsigned = 0;
};

}  // namespace

std::optional<std::string> launch_token_body(std::string_view profile_id, std::string_view username) {
  try {
    nlohmann::ordered_json body;
    body["uuid"] = std::string(profile_id);
    body["username"] = std::string(username);
    return body.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<LaunchTokenResponse, qh_json::JsonError> read_launch_token_response(std::string_view json) {
  ResponseSink sink;
  if (auto read = qh_json::read_events(json, sink); !read) return std::unexpected(read.error());
  return std::move(sink.response);
}

asio::awaitable<std::optional<std::string>> request_launch_token(qh_net::api::ApiContext api, std::string profile_id,
                                                                 std::string username, qh_net::api::Duration timeout) {
  auto body = launch_token_body(profile_id, username);
  if (!body) co_return std::nullopt;
  qh_http::Request request;
  request.method = qh_http::Method::Post;
  request.url = qh_net::api::join_url(api.base_url, "/api/launch-token");
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = std::move(*body);
  auto response = co_await qh_net::api::send_with_timeout(api.client, std::move(request), timeout);
  if (!response) co_return std::nullopt;
  auto ok = co_await qh_net::api::error_for_status(std::move(*response), qh_net::api::ReadBodyOnFailure::No,
                                                   api.body_chunk_timeout, api.max_body_bytes);
  if (!ok) co_return std::nullopt;
  auto text = co_await qh_net::api::read_body(std::move(*ok), api.body_chunk_timeout, api.max_body_bytes);
  if (!text) co_return std::nullopt;
  auto answer = read_launch_token_response(*text);
  if (!answer) co_return std::nullopt;
  co_return std::move(answer->token);
}

}  // namespace qh_core::launch
