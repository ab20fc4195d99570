// The news store: the feed's load (once more when the launcher is back
// online after a failed one), each post prepared for display, and
// the posts the player expanded.
#include "qh_ui/state/news.hpp"

#include <utility>

#include <qh_base/utf8.hpp>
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

}  // namespace

NewsPost prepare_post(const qh_core::content::NewsItem& item) {
  NewsPost post;
  post.title = qh_logic::markdown::markdown_to_plain_text(item.title);
  post.date = item.date;
  auto cut = utf16_prefix(item.content, kExcerptUnits);
  post.excerpt = qh_logic::markdown::markdown_to_rich_text(cut ? *cut + "..." : item.content);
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
