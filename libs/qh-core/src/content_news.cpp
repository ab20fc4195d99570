// The news feed: the strict reader of the relayed posts and their display records.
#include <time.h>

#include <fmt/format.h>

#include "qh_base/ascii.hpp"
#include "qh_core/content.hpp"
#include "qh_json/records.hpp"
#include "qh_log/log.hpp"
#include "qh_logic/dates.hpp"

#include "qh_base/unicode.hpp"

namespace qh_core::content {

namespace {

namespace unicode = qh_base::unicode;

using qh_json::field;
using qh_json::kText;
using qh_json::Null;
using OptionalText = std::optional<std::string>;
using Attachments = std::optional<std::vector<NewsAttachment>>;

constexpr std::size_t kTitleUnits = 100;

// The news answer. Null empties a list or an optional text and reads as 0 for a
// number, but a post's "id" and an attachment's "url" must be strings.
constexpr qh_json::Field kVideo = field<&NewsAttachment::video>("video", qh_json::kBoolean<bool>, Null::Empties);
constexpr qh_json::Field kAttachmentFields[] = {
    field<&NewsAttachment::url>("url", kText<std::string>),
    field<&NewsAttachment::filename>("filename", kText<OptionalText>),
    field<&NewsAttachment::size>("size", qh_json::kInteger<std::int64_t>, Null::Empties),
    field<&NewsAttachment::content_type>("contentType", kText<OptionalText>),
    field<&NewsAttachment::width>("width", qh_json::kInteger32<std::optional<std::int32_t>>),
    field<&NewsAttachment::height>("height", qh_json::kInteger32<std::optional<std::int32_t>>),
    kVideo,
    qh_json::alias("isVideo", kVideo),
};
constexpr auto kAttachment = qh_json::record_of<NewsAttachment>("struct NewsAttachment", kAttachmentFields);
constexpr auto kAttachments = qh_json::sequence_of<Attachments>(kAttachment);

constexpr qh_json::Field kPostFields[] = {
    field<&NewsDto::id>("id", kText<std::string>),
    field<&NewsDto::content>("content", kText<OptionalText>),
    field<&NewsDto::author>("author", kText<OptionalText>),
    field<&NewsDto::author_avatar>("authorAvatar", kText<OptionalText>),
    field<&NewsDto::timestamp>("timestamp", qh_json::kInteger<std::int64_t>, Null::Empties),
    field<&NewsDto::channel_id>("channelId", kText<OptionalText>),
    field<&NewsDto::attachments>("attachments", kAttachments),
    field<&NewsDto::videos>("videos", kAttachments),
};
constexpr auto kPost = qh_json::record_of<NewsDto>("struct NewsDto", kPostFields);
constexpr auto kPosts = qh_json::sequence_of<std::vector<NewsDto>>(kPost);

constexpr qh_json::Field kResponseFields[] = {field<&NewsResponse::news>("news", kPosts, Null::Empties)};
constexpr auto kResponse = qh_json::record_of<NewsResponse>("struct NewsResponse", kResponseFields);

// "@everyone" and "||@everyone||" in any letter case.
bool is_everyone_mention(std::string_view line) {
  const std::string lower = unicode::to_lower_full(line);
  return lower == "@everyone" || lower == "||@everyone||";
}

// The proleptic Gregorian year of a day counted from 1970-01-01.
std::int64_t year_of_day(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool starts_with_image_type(const std::optional<std::string>& type) {
  return type && type->starts_with("image/");
}

}  // namespace

bool NewsAttachment::is_image() const {
  if (video) return false;
  const std::string_view name = filename ? std::string_view(*filename) : std::string_view();
  for (const std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg"}) {
    if (qh_base::iends_with(name, ext)) return true;
  }
  return starts_with_image_type(content_type) || (width && height);
}

bool NewsAttachment::is_file() const { return !video && !starts_with_image_type(content_type); }

std::expected<NewsResponse, qh_json::JsonError> read_news(std::string_view json) {
  return qh_json::read_record(json, kResponse);
}

std::string news_title(std::string_view content, std::size_t position) {
  std::size_t at = 0;
  while (true) {
    const std::size_t lf = content.find('\n', at);
    const std::string_view piece = content.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    const std::string_view trimmed = unicode::trim_white_space(piece);
    if (!trimmed.empty() && !is_everyone_mention(trimmed)) return qh_base::unicode::truncate_utf16(piece, kTitleUnits);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return fmt::format("Новость {}", position + 1);
}

std::string format_news_date(std::int64_t millis) {
  const std::int64_t seconds = floor_div(millis, 1000);
  const std::int64_t year = year_of_day(floor_div(seconds, 86400));
  if (year < -262143 || year > 262142) return "Invalid Date";
  const auto when = static_cast<time_t>(seconds);
  struct tm local{};
  if (::localtime_r(&when, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) return "Invalid Date";
  return fmt::format("{} {} {} г.", local.tm_mday, qh_logic::dates::MONTHS_GENITIVE[static_cast<std::size_t>(local.tm_mon)],
                     static_cast<std::int64_t>(local.tm_year) + 1900);
}

NewsItem news_item(NewsDto post, std::size_t position) {
  NewsItem item;
  item.id = post.id.empty() ? std::to_string(position) : std::move(post.id);
  item.content = std::move(post.content).value_or(std::string());
  item.title = news_title(item.content, position);
  item.date = format_news_date(post.timestamp);
  item.author = std::move(post.author);
  item.author_avatar = std::move(post.author_avatar);
  item.timestamp = post.timestamp;
  if (post.attachments) {
    for (auto& a : *post.attachments) {
      if (a.is_image()) item.images.push_back(a.url);
      if (a.is_file()) item.files.push_back({std::move(a.url), std::move(a.filename), a.size < 0 ? 0 : static_cast<std::uint64_t>(a.size)});
    }
  }
  if (post.videos) {
    for (auto& v : *post.videos) item.videos.push_back({v.url, std::move(v.url), std::move(v.filename)});
  }
  return item;
}

asio::awaitable<std::vector<NewsItem>> fetch_news(qh_net::api::ApiContext api, qh_net::api::Duration deadline) {
  const qh_net::api::RequestBounds bounds(kContentTimeout, deadline);
  auto answer = co_await qh_net::api::get_json<NewsResponse>(bounds, std::move(api), "/api/news", read_news);
  std::vector<NewsItem> items;
  if (!answer) {
    qh_log::error("[IPC] Error fetching Discord news: {}", qh_net::api::to_string(answer.error()));
    co_return items;
  }
  items.reserve(answer->news.size());
  for (std::size_t p = 0; p < answer->news.size(); ++p) items.push_back(news_item(std::move(answer->news[p]), p));
  co_return items;
}

}  // namespace qh_core::content
