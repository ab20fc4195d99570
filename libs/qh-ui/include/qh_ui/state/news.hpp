// The news feed: fetched once per run, each post prepared for display (plain
// title, date, excerpt and body as rich text, picture addresses), and the
// posts the player expanded. A load that brought nothing (the core answers a
// failed fetch with an empty feed) is tried once more when the launcher comes
// back online.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qh_core/content.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/task.hpp>
#include <qh_logic/markdown.hpp>

#include "qh_ui/state/images.hpp"

namespace qh_ui::state::news {

struct NewsImage {
  std::uint32_t number = 0;  // position among the item's pictures, from 1
  std::string url;
  friend bool operator==(const NewsImage&, const NewsImage&) = default;
};

struct NewsPost {
  std::string title;
  std::string date;
  qh_logic::markdown::RichText excerpt;
  qh_logic::markdown::RichText body;
  std::vector<NewsImage> images;
  std::optional<std::string> lead_image;
  friend bool operator==(const NewsPost&, const NewsPost&) = default;
};

// Not loaded, empty, or a non-empty list (held shared so views copy cheaply).
struct Posts {
  enum class Kind : std::uint8_t { NotLoaded, Empty, Loaded };
  Kind kind = Kind::NotLoaded;
  std::shared_ptr<const std::vector<NewsPost>> list;  // Loaded only
};

struct NewsStore {
  Posts posts;
  std::set<std::uint64_t> expanded;
  bool loading = false;
  // The last load brought no post: a fetch that failed, as far as the store can tell.
  bool load_failed = false;
  // Back online while a load runs: load again if that one fails.
  bool reload_if_it_fails = false;

  // The load of a run; a finished task while one runs.
  [[nodiscard]] qh_gui::Task<void> load(qh_gui::Context<NewsStore>& cx);
  // The launcher is back online: a feed whose load failed is loaded once more
  // (after the running load, when that one fails too).
  void back_online(qh_gui::Context<NewsStore>& cx);
  // True when the key was not expanded before; notifies either way.
  bool expand_post(std::uint64_t key, qh_gui::Context<NewsStore>& cx);
  // Expands or collapses; true when the post is now expanded.
  bool toggle_post(std::uint64_t key, qh_gui::Context<NewsStore>& cx);
  // Notifies only when the post was expanded.
  void collapse_post(std::uint64_t key, qh_gui::Context<NewsStore>& cx);
  [[nodiscard]] bool is_expanded(std::uint64_t key) const { return expanded.contains(key); }
};

[[nodiscard]] NewsPost prepare_post(const qh_core::content::NewsItem& item);

// The news panel's copy of the posts and its picture caches.
struct PanelPosts {
  Posts posts;
  std::set<std::uint64_t> lead_requested;
  std::map<std::uint64_t, images::Picture> lead_pictures;  // every frame of an animation
};

// Brings the panel's copy up to the store; the caches are cleared only when
// the posts really changed. True when it changed anything.
bool snapshot_items(PanelPosts& panel, const NewsStore& store);

}  // namespace qh_ui::state::news
