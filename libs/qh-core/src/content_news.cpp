// The news feed: the strict reader of the relayed posts and their display records.
#include <time.h>

#include <array>
#include <bitset>
#include <limits>

#include <fmt/format.h>

#include "qh_base/ascii.hpp"
#include "qh_core/content.hpp"
#include "qh_game/crash.hpp"
#include "qh_json/events.hpp"
#include "qh_log/log.hpp"
#include "qh_logic/dates.hpp"

#include "qh_base/unicode.hpp"

namespace qh_core::content {

namespace {

namespace unicode = qh_base::unicode;

using Result = qh_json::EventSink::Result;

constexpr std::size_t kTitleUnits = 100;

// Reads the news answer. Every open object or array is one frame; the frame on top
// decides what a value means. Values of unknown keys, however deep, are skipped.
class NewsSink final : public qh_json::EventSink {
 public:
  NewsResponse response;

  Result on_null() override { return scalar(Scalar{Kind::Null, qh_json::found::null()}); }
  Result on_bool(bool v) override {
    Scalar s{Kind::Bool, qh_json::found::boolean(v)};
    s.flag = v;
    return scalar(std::move(s));
  }
  Result on_signed(std::int64_t v) override {
    Scalar s{Kind::Integer, qh_json::found::integer(v)};
    s.integer = v;
    return scalar(std::move(s));
  }
  Result on_unsigned(std::uint64_t v) override {
    Scalar s{Kind::Integer, qh_json::found::integer(v)};
    s.integer = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::nullopt
                                                                                         : std::optional(static_cast<std::int64_t>(v));
    return scalar(std::move(s));
  }
  Result on_float(double, std::string_view text) override {
    return scalar(Scalar{Kind::Other, qh_json::found::floating(text)});
  }
  Result on_string(std::string&& v) override {
    Scalar s{Kind::String, qh_json::found::string(v)};
    s.text = std::move(v);
    return scalar(std::move(s));
  }

  Result on_key(std::string&& key) override {
    Frame& top = m_frames.back();
    top.field = -1;
    if (top.kind == Frame::Skip) return {};
    const auto names = field_names(top.kind);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != key) continue;
      const std::size_t slot = top.kind == Frame::Attachment && i == kIsVideo ? std::size_t{kVideo} : i;
      if (top.seen.test(slot)) return std::unexpected(qh_json::duplicate_field(key));
      top.seen.set(slot);
      top.field = static_cast<int>(slot);
      break;
    }
    return {};
  }

  Result on_begin_object() override { return open(Open::Object); }
  Result on_begin_array() override { return open(Open::Array); }
  Result on_end_object() override { return close(); }
  Result on_end_array() override { return close(); }

 private:
  enum class Kind : std::uint8_t { Null, Bool, Integer, String, Other };
  struct Scalar {
    Scalar(Kind k, std::string f) : kind(k), found(std::move(f)) {}
    Kind kind;
    std::string found;
    bool flag = false;
    std::optional<std::int64_t> integer;  // none above the signed 64-bit range
    std::string text;
  };
  enum class Open : std::uint8_t { Object, Array };

  struct Frame {
    enum Type : std::uint8_t { Root, Response, Posts, Post, Attachments, Attachment, Skip };
    Frame(Type k) : kind(k) {}  // NOLINT(google-explicit-constructor): frames are pushed as {Type}
    Type kind;
    int field = -1;
    std::bitset<8> seen;
  };

  // Post fields.
  enum : std::uint8_t { kId, kContent, kAuthor, kAvatar, kTimestamp, kChannel, kAttachments, kVideos };
  // Attachment fields; "isVideo" is read into the slot of "video".
  enum : std::uint8_t { kUrl, kFilename, kSize, kType, kWidth, kHeight, kVideo, kIsVideo };

  static std::span<const std::string_view> field_names(Frame::Type kind) {
    static constexpr std::array<std::string_view, 1> response = {"news"};
    static constexpr std::array<std::string_view, 8> post = {"id",        "content",   "author",      "authorAvatar",
                                                             "timestamp", "channelId", "attachments", "videos"};
    static constexpr std::array<std::string_view, 8> attachment = {"url",   "filename", "size",  "contentType",
                                                                   "width", "height",   "video", "isVideo"};
    switch (kind) {
      case Frame::Response: return response;
      case Frame::Post: return post;
      case Frame::Attachment: return attachment;
      default: return {};
    }
  }

  static std::string_view what(Frame::Type kind) {
    switch (kind) {
      case Frame::Root: return "struct NewsResponse";
      case Frame::Posts: return "struct NewsDto";
      default: return "struct NewsAttachment";
    }
  }

  // The listed field the next value belongs to, or -1 (an unknown key, or inside a
  // skipped value).
  int take_field() {
    Frame& top = m_frames.back();
    const int f = top.field;
    top.field = -1;
    return f;
  }

  Result open(Open shape) {
    const Frame::Type kind = m_frames.back().kind;
    const std::string found = shape == Open::Object ? qh_json::found::map() : qh_json::found::sequence();
    if (kind == Frame::Root || kind == Frame::Posts || kind == Frame::Attachments) {
      if (shape != Open::Object) return std::unexpected(qh_json::invalid_type(found, what(kind)));
      if (kind == Frame::Root) {
        m_frames.push_back({Frame::Response});
      } else if (kind == Frame::Posts) {
        response.news.emplace_back();
        m_frames.push_back({Frame::Post});
      } else {
        m_list->emplace_back();
        m_frames.push_back({Frame::Attachment});
      }
      return {};
    }
    if (kind == Frame::Skip) {
      m_frames.push_back({Frame::Skip});
      return {};
    }
    const int f = take_field();
    if (f < 0) {
      m_frames.push_back({Frame::Skip});
      return {};
    }
    const bool list = (kind == Frame::Response) || (kind == Frame::Post && (f == kAttachments || f == kVideos));
    if (!list || shape != Open::Array) return std::unexpected(qh_json::invalid_type(found, expected(kind, f)));
    if (kind == Frame::Response) {
      m_frames.push_back({Frame::Posts});
    } else {
      auto& slot = f == kAttachments ? response.news.back().attachments : response.news.back().videos;
      slot.emplace();
      m_list = &*slot;
      m_frames.push_back({Frame::Attachments});
    }
    return {};
  }

  Result close() {
    m_frames.pop_back();
    return {};
  }

  static std::string_view expected(Frame::Type kind, int f) {
    if (kind == Frame::Response) return "a sequence";
    if (kind == Frame::Post) {
      switch (f) {
        case kTimestamp: return "i64";
        case kAttachments:
        case kVideos: return "a sequence";
        default: return "a string";
      }
    }
    switch (f) {
      case kSize: return "i64";
      case kWidth:
      case kHeight: return "i32";
      case kVideo: return "a boolean";
      default: return "a string";
    }
  }

  Result scalar(Scalar v) {
    const Frame::Type kind = m_frames.back().kind;
    if (kind == Frame::Root || kind == Frame::Posts || kind == Frame::Attachments) {
      return std::unexpected(qh_json::invalid_type(v.found, what(kind)));
    }
    if (kind == Frame::Skip) return {};
    const int f = take_field();
    if (f < 0) return {};
    const auto wrong = [&] { return std::unexpected(qh_json::invalid_type(v.found, expected(kind, f))); };
    if (kind == Frame::Response) {  // "news": null is the empty list
      if (v.kind == Kind::Null) return {};
      return wrong();
    }
    if (kind == Frame::Post) {
      NewsDto& post = response.news.back();
      switch (f) {
        case kId: return text(v, post.id, wrong);
        case kContent: return optional_text(v, post.content, wrong);
        case kAuthor: return optional_text(v, post.author, wrong);
        case kAvatar: return optional_text(v, post.author_avatar, wrong);
        case kChannel: return optional_text(v, post.channel_id, wrong);
        case kTimestamp: return integer(v, post.timestamp, "i64", wrong);
        default:  // a list: null is none
          if (v.kind == Kind::Null) return {};
          return wrong();
      }
    }
    NewsAttachment& a = m_list->back();
    switch (f) {
      case kUrl: return text(v, a.url, wrong);
      case kFilename: return optional_text(v, a.filename, wrong);
      case kType: return optional_text(v, a.content_type, wrong);
      case kSize: return integer(v, a.size, "i64", wrong);
      case kWidth: return optional_i32(v, a.width, wrong);
      case kHeight: return optional_i32(v, a.height, wrong);
      default:
        if (v.kind == Kind::Bool) a.video = v.flag;
        if (v.kind == Kind::Bool || v.kind == Kind::Null) return {};
        return wrong();
    }
  }

  template <class Wrong>
  static Result text(Scalar& v, std::string& out, const Wrong& wrong) {
    if (v.kind != Kind::String) return wrong();
    out = std::move(v.text);
    return {};
  }
  template <class Wrong>
  static Result optional_text(Scalar& v, std::optional<std::string>& out, const Wrong& wrong) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::String) return wrong();
    out = std::move(v.text);
    return {};
  }
  // A signed 64-bit integer; null reads as 0.
  template <class Wrong>
  static Result integer(const Scalar& v, std::int64_t& out, std::string_view range, const Wrong& wrong) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::Integer) return wrong();
    if (!v.integer) return std::unexpected(qh_json::invalid_value(v.found, range));
    out = *v.integer;
    return {};
  }
  template <class Wrong>
  static Result optional_i32(const Scalar& v, std::optional<std::int32_t>& out, const Wrong& wrong) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::Integer) return wrong();
    if (!v.integer || *v.integer < std::numeric_limits<std::int32_t>::min() ||
        *v.integer > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(qh_json::invalid_value(v.found, "i32"));
    }
    out = static_cast<std::int32_t>(*v.integer);
    return {};
  }

  std::vector<Frame> m_frames = {{Frame::Root}};
  std::vector<NewsAttachment>* m_list = nullptr;  // the list whose elements are being read
};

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
  NewsSink sink;
  if (auto r = qh_json::read_events(json, sink); !r) return std::unexpected(r.error());
  return std::move(sink.response);
}

std::string news_title(std::string_view content, std::size_t position) {
  std::size_t at = 0;
  while (true) {
    const std::size_t lf = content.find('\n', at);
    const std::string_view piece = content.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    const std::string_view trimmed = unicode::trim_white_space(piece);
    if (!trimmed.empty() && !is_everyone_mention(trimmed)) return qh_game::crash::truncate_utf16(piece, kTitleUnits);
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

asio::awaitable<std::vector<NewsItem>> fetch_news(qh_net::api::ApiContext api) {
  auto answer = co_await qh_net::api::get_json<NewsResponse>(kContentTimeout, std::move(api), "/api/news", read_news);
  std::vector<NewsItem> items;
  if (!answer) {
    qh_log::error("[IPC] Error fetching Discord news: " + qh_net::api::to_string(answer.error()));
    co_return items;
  }
  items.reserve(answer->news.size());
  for (std::size_t p = 0; p < answer->news.size(); ++p) items.push_back(news_item(std::move(answer->news[p]), p));
  co_return items;
}

}  // namespace qh_core::content
