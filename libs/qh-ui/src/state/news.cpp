// The news store: the feed's load (once more when the launcher is back
// online after a failed one), each post prepared for display, and
// the posts the player expanded.
#include "qh_ui/state/news.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qh_base/utf8.hpp>
#include <qh_logic/markdown.hpp>
#include <qh_logic/rules.hpp>

#include "qh_ui/stores.hpp"

namespace qh_ui::state::news {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;

namespace {

Task<void> finished() { co_return; }

constexpr std::size_t kExcerptUnits = 200;

// The first `units` UTF-16 code units of UTF-8 `text`, as UTF-8 (a pair cut
// in half gives U+FFFD), or nothing when the text is not longer. Broken bytes
// count as the U+FFFD each maximal invalid run of them shows as.
std::optional<std::string> utf16_prefix(std::string_view text, std::size_t units) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const qh_base::Utf8Sequence sequence = qh_base::decode_utf8(text.substr(i));
    const std::size_t len = sequence.length;
    const std::size_t width = sequence.valid && sequence.code_point > 0xFFFF ? 2 : 1;
    if (count + width > units) {
      std::string out(text.substr(0, i));
      if (count < units) out += "\xEF\xBF\xBD";  // the high half of a pair that did not fit
      return out;
    }
    count += width;
    i += len;
  }
  return std::nullopt;
}

// Where each link address of restricted HTML stands: the value of every
// `<a href="`, in order (the text is escaped, so every "<" starts a tag).
struct Href {
  std::size_t tag;    // the "<" of its tag
  std::size_t value;  // its first byte
  std::size_t end;    // the closing quotation mark
};

constexpr std::string_view kHrefOpen = "<a href=\"";

std::vector<Href> link_addresses(std::string_view html) {
  std::vector<Href> found;
  for (std::size_t at = html.find(kHrefOpen); at != std::string_view::npos; at = html.find(kHrefOpen, at + 1)) {
    const std::size_t value = at + kHrefOpen.size();
    const std::size_t end = html.find('"', value);
    if (end == std::string_view::npos) break;
    found.push_back({at, value, end});
  }
  return found;
}

std::string_view address_of(std::string_view html, const Href& h) { return html.substr(h.value, h.end - h.value); }

// The preview's links open what the same links open in the whole post. The preview
// is a prefix of the text, so its links up to the cut are the post's first links,
// unchanged. The cut may go through one: its address is then cut (and may run into
// the "..." after the cut), or its "[text](" stays as text and its cut target
// becomes a bare address. Such a link takes the address of the post's next link
// that its own address begins or is begun by, else of the post's next link, the
// one the cut goes through; with none left, it is no link.
std::string with_whole_addresses(std::string_view preview_html, std::string_view body_html) {
  const std::vector<Href> preview = link_addresses(preview_html);
  const std::vector<Href> body = link_addresses(body_html);
  std::size_t kept = 0;
  while (kept < preview.size() && kept < body.size() &&
         address_of(preview_html, preview[kept]) == address_of(body_html, body[kept])) {
    ++kept;
  }
  if (kept == preview.size()) return std::string(preview_html);
  std::string out;
  out.reserve(preview_html.size() + 256);
  std::size_t copied = 0;
  for (std::size_t i = kept; i < preview.size(); ++i) {
    std::string_view cut = address_of(preview_html, preview[i]);
    if (cut.ends_with("...")) cut.remove_suffix(3);
    const Href* whole = nullptr;
    for (std::size_t j = kept; j < body.size() && whole == nullptr; ++j) {
      const std::string_view address = address_of(body_html, body[j]);
      if (address.starts_with(cut) || cut.starts_with(address)) whole = &body[j];
    }
    if (whole == nullptr && kept < body.size()) whole = &body[kept];
    if (whole != nullptr) {
      out.append(preview_html.substr(copied, preview[i].value - copied));
      out.append(address_of(body_html, *whole));
      copied = preview[i].end;
    } else {
      // A bare address: its tag, its text, "</a>". Only the text stays.
      const std::size_t text = preview_html.find('>', preview[i].end);
      const std::size_t close = preview_html.find("</a>", text);
      if (text == std::string_view::npos || close == std::string_view::npos) continue;
      out.append(preview_html.substr(copied, preview[i].tag - copied));
      out.append(preview_html.substr(text + 1, close - text - 1));
      copied = close + 4;
    }
  }
  out.append(preview_html.substr(copied));
  return out;
}

// The preview of a text cut after its first units: converted on its own, with the
// links the cut went through opening their whole addresses.
qh_logic::markdown::RichText preview_of(std::string_view content, const std::string& cut) {
  std::string html = qh_logic::markdown::markdown_to_html(cut + "...");
  if (html.find(kHrefOpen) != std::string::npos) {
    html = with_whole_addresses(html, qh_logic::markdown::markdown_to_html(content));
  }
  return qh_logic::markdown::html_to_rich_text(html);
}

}  // namespace

NewsPost prepare_post(const qh_core::content::NewsItem& item) {
  NewsPost post;
  post.title = qh_logic::markdown::markdown_to_plain_text(item.title);
  post.date = item.date;
  auto cut = utf16_prefix(item.content, kExcerptUnits);
  post.excerpt = cut ? preview_of(item.content, *cut) : qh_logic::markdown::markdown_to_rich_text(item.content);
  post.body = qh_logic::markdown::markdown_to_rich_text(item.content);
  for (std::size_t i = 0; i < item.images.size(); ++i) {
    auto url = qh_logic::sanitize_http_url(item.images[i]);
    if (i == 0 && url) post.lead_image = *url;
    if (url) post.images.push_back(NewsImage{static_cast<std::uint32_t>(i + 1), std::move(*url)});
  }
  return post;
}

Task<void> NewsStore::load(Context<NewsStore>& cx) {
  if (loading) return cx.app().spawn(finished());
  loading = true;
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<NewsStore> self, App& app) -> Task<void> {
    auto answer = co_await stores::await_core(app, core->get_news());
    std::vector<NewsPost> prepared;
    if (answer) {
      prepared.reserve(answer->size());
      for (const auto& item : *answer) prepared.push_back(prepare_post(item));
    }
    (void)self.update(app, [&](NewsStore& s, Context<NewsStore>& c) {
      s.loading = false;
      s.expanded.clear();
      s.load_failed = prepared.empty();
      if (prepared.empty()) {
        s.posts = Posts{Posts::Kind::Empty, nullptr};
      } else {
        s.posts = Posts{Posts::Kind::Loaded, std::make_shared<const std::vector<NewsPost>>(std::move(prepared))};
      }
      c.notify();
      if (std::exchange(s.reload_if_it_fails, false) && s.load_failed) s.load(c).detach();
    });
  });
}

void NewsStore::back_online(Context<NewsStore>& cx) {
  if (loading) {
    reload_if_it_fails = true;
  } else if (load_failed) {
    load(cx).detach();
  }
}

bool NewsStore::expand_post(std::uint64_t key, Context<NewsStore>& cx) {
  const bool inserted = expanded.insert(key).second;
  cx.notify();
  return inserted;
}

bool NewsStore::toggle_post(std::uint64_t key, Context<NewsStore>& cx) {
  if (expanded.erase(key) != 0) {
    cx.notify();
    return false;
  }
  return expand_post(key, cx);
}

void NewsStore::collapse_post(std::uint64_t key, Context<NewsStore>& cx) {
  if (expanded.erase(key) != 0) cx.notify();
}

bool snapshot_items(PanelPosts& panel, const NewsStore& store) {
  const Posts& from = store.posts;
  if (from.kind != Posts::Kind::Loaded) {
    if (panel.posts.kind == from.kind) return false;
    panel.posts = Posts{from.kind, nullptr};
  } else {
    if (panel.posts.kind == Posts::Kind::Loaded && panel.posts.list && *panel.posts.list == *from.list) return false;
    panel.posts = Posts{Posts::Kind::Loaded, std::make_shared<const std::vector<NewsPost>>(*from.list)};
  }
  panel.lead_requested.clear();
  panel.lead_pictures.clear();
  return true;
}

}  // namespace qh_ui::state::news
