#include <qh_core/remote_bytes.hpp>

#include <utility>

#include <qh_core/core_state.hpp>
#include <qh_http/client.hpp>
#include <qh_rt/time.hpp>

namespace qh_core {

namespace {

qh_http::Request picture_request(std::string address) {
  qh_http::Request request;
  request.url = std::move(address);
  request.redirect_check = qh_http::RedirectCheck::HttpsOnly;
  return request;
}

// The whole body of a 2xx answer, or nothing.
asio::awaitable<std::optional<std::string>> download(std::shared_ptr<qh_http::HttpClient> client,
                                                     std::string address, FetchBytesOptions options) {
  auto response = co_await client->send(picture_request(std::move(address)), options.deadline);
  if (!response || response->status() < 200 || response->status() > 299) co_return std::nullopt;
  auto body = co_await response->read_all(options.deadline, options.max_bytes);
  if (!body) co_return std::nullopt;
  co_return std::move(*body);
}

}  // namespace

std::optional<ImageKind> image_kind(std::string_view bytes) noexcept {
  if (bytes.starts_with("\x89PNG")) return ImageKind::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageKind::Jpeg;
  if (bytes.starts_with("GIF8")) return ImageKind::Gif;
  if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return ImageKind::WebP;
  if (bytes.starts_with("BM")) return ImageKind::Bmp;
  if (bytes.starts_with("<svg") || bytes.starts_with("<?xml")) return ImageKind::Svg;
  return std::nullopt;
}

asio::awaitable<std::optional<RemoteImage>> fetch_bytes(std::shared_ptr<CoreState> state, std::string address) {
  co_return co_await fetch_bytes(std::move(state), std::move(address), FetchBytesOptions{});
}

asio::awaitable<std::optional<RemoteImage>> fetch_bytes(std::shared_ptr<CoreState> state, std::string address,
                                                        FetchBytesOptions options) {
  {
    std::lock_guard lock(state->bytes_cache.mutex);
    auto it = state->bytes_cache.value.find(address);
    if (it != state->bytes_cache.value.end()) {
      if (auto kind = image_kind(*it->second)) co_return RemoteImage{it->second, *kind};
    }
  }
  if (!address.starts_with("https:") || !state->http) co_return std::nullopt;

  auto body = co_await qh_rt::with_timeout(download(state->http, address, options), options.deadline);
  if (!body || !*body) co_return std::nullopt;
  const auto kind = image_kind(**body);
  if (!kind) co_return std::nullopt;

  auto bytes = std::make_shared<const std::string>(std::move(**body));
  {
    std::lock_guard lock(state->bytes_cache.mutex);
    state->bytes_cache.value[address] = bytes;
  }
  co_return RemoteImage{bytes, *kind};
}

}  // namespace qh_core
