// The news, changelog, application-info and splash stores.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_core::content::ChangelogResponse;
using qh_core::content::ChangelogSummaryDto;
using qh_core::content::NewsItem;
using qh_gui::Context;
using qh_ui::state::changelog::ChangelogStore;
using qh_ui::state::changelog::VersionsState;
using qh_ui::state::news::NewsStore;
using qh_ui::state::news::Posts;

// The date is already in display form; preparing a post must pass it on unchanged.
NewsItem item(std::string title, std::string content, std::vector<std::string> images = {}) {
  NewsItem i;
  i.title = std::move(title);
  i.date = "1 марта 2026";
  i.content = std::move(content);
  i.images = std::move(images);
  return i;
}

// The optional fields let a test tell a missing title from an empty one, which the store treats
// alike.
ChangelogResponse changelog(std::string version, std::optional<std::string> title, std::optional<std::string> subtitle,
                            std::optional<std::string> date, std::string content) {
  ChangelogResponse c;
  c.version = std::move(version);
  c.title = std::move(title);
  c.subtitle = std::move(subtitle);
  c.date = std::move(date);
  c.content = std::move(content);
  return c;
}

class ContentTest : public qh_ui::testing::StoreTest {
 protected:
  // Runs the callable on the news store within an update and hands back its exact result, so a
  // test can keep the task that a load returns.
  template <class F>
  decltype(auto) news(F&& f) {
    return with(stores().news, std::forward<F>(f));
  }
  template <class F>
  decltype(auto) log_store(F&& f) {
    return with(stores().changelog, std::forward<F>(f));
  }
  // Reads the store anew on each call, so an assertion after an update sees the current state.
  const ChangelogStore& cl() { return stores().changelog.read(); }
};

TEST_F(ContentTest, PreparedPosts) {
  const std::string two_hundred(200, 'a');
  // The emoji takes two UTF-16 units, numbers 200 and 201. The cut falls between them, and the
  // half that remains shows as U+FFFD.
  const std::string pair_at_200 = std::string(199, 'a') + "\U0001F600" + "b";
  // Broken bytes count as the U+FFFD each maximal invalid run of them shows as.
  const std::string stray_at_199 = std::string(198, 'a') + "\x80" + "bcd";
  // The two leading bytes of an unfinished four-byte sequence count as one unit together, so 199
  // letters plus this run make exactly 200 and "bc" is cut off.
  const std::string cut_four_byte_at_200 = std::string(199, 'a') + "\xF0\x9F" + "bc";
  struct Case {
    const char* name;
    NewsItem item;
    std::string title;
    // The Markdown the excerpt must be equal to once converted: the first 200 units, plus three
    // dots only if something was cut.
    std::string excerpt_source;
    std::optional<std::string> lead;
    // Each picture keeps its 1-based position in the original list. When the first of two is
    // refused the other still has number 2, and it is not promoted to lead picture.
    std::vector<qh_ui::state::news::NewsImage> images;
  };
  const Case cases[] = {
      {"200 units", item("t", two_hundred), "t", two_hundred, std::nullopt, {}},
      {"201 units", item("t", two_hundred + "b"), "t", two_hundred + "...", std::nullopt, {}},
      {"a pair cut at 200", item("t", pair_at_200), "t", std::string(199, 'a') + "\uFFFD...", std::nullopt, {}},
      {"a stray byte is one unit", item("t", stray_at_199), "t", std::string(198, 'a') + "\x80" "b...", std::nullopt,
       {}},
      {"a cut four-byte sequence is one unit", item("t", cut_four_byte_at_200), "t",
       std::string(199, 'a') + "\xF0\x9F" "...", std::nullopt, {}},
      {"markers and links", item("## **Big** [news](https://x.org)", "x"), "Big news", "x", std::nullopt, {}},
      {"a hash before a letter stays", item("#tag", "x"), "#tag", "x", std::nullopt, {}},
      {"first picture refused", item("t", "x", {"ftp://x.org/a.png", "https://x.org/b.png"}), "t", "x", std::nullopt,
       {{2, "https://x.org/b.png"}}},
      {"lead picture", item("t", "x", {"https://x.org/a.png"}), "t", "x", "https://x.org/a.png",
       {{1, "https://x.org/a.png"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto post = qh_ui::state::news::prepare_post(c.item);
    EXPECT_EQ(post.title, c.title);
    EXPECT_EQ(post.date, "1 марта 2026");
    EXPECT_EQ(post.excerpt, qh_logic::markdown::markdown_to_rich_text(c.excerpt_source));
    EXPECT_EQ(post.body, qh_logic::markdown::markdown_to_rich_text(c.item.content));
    EXPECT_EQ(post.lead_image, c.lead);
    EXPECT_EQ(post.images, c.images);
  }
}

// What a link of a converted text shows and opens, in order.
struct ShownLink {
  // The visible text, which a shortened preview may cut, kept apart from the address that opens.
  std::string text;
  std::string address;
  friend bool operator==(const ShownLink&, const ShownLink&) = default;
  // Lets a failed comparison print the links in readable form.
  friend std::ostream& operator<<(std::ostream& os, const ShownLink& l) { return os << l.text << " -> " << l.address; }
};

// Collects the links in reading order. One link can be split into several runs, for instance by
// formatting, so neighbouring runs with the same link id are joined into one entry.
std::vector<ShownLink> links_of(const qh_logic::markdown::RichText& text) {
  std::vector<ShownLink> links;
  const auto add = [&](qh_logic::markdown::RichRuns runs) {
    // Zero stands for "no link open", so this relies on real links having non-zero ids. Being
    // local to one call, it also keeps a link from being joined across two lines or blocks.
    std::uint32_t open = 0;
    for (const qh_logic::markdown::RichRun run : runs) {
      if (run.link == nullptr) {
        // Plain text ends the current link: a later run starts a new entry even if it has the same
        // id.
        open = 0;
      } else if (run.link_id == open) {
        // Reached only after a link was pushed in this call, so the list has a last entry.
        links.back().text += run.text;
      } else {
        links.push_back({std::string(run.text), run.link->text});
        open = run.link_id;
      }
    }
  };
  for (const qh_logic::markdown::RichBlock block : text) {
    // A block's lines are visited before its own runs, the same order as in shown_text, so both
    // helpers read a text alike.
    for (const auto line : block.lines()) add(line);
    add(block.runs());
  }
  return links;
}

// Joins the text of the runs with no separators between lines or blocks; it serves to compare two
// conversions, not to reproduce a layout.
std::string shown_text(const qh_logic::markdown::RichText& text) {
  std::string shown;
  for (const qh_logic::markdown::RichBlock block : text) {
    for (const auto line : block.lines())
      for (const qh_logic::markdown::RichRun run : line) shown += run.text;
    for (const qh_logic::markdown::RichRun run : block.runs()) shown += run.text;
  }
  return shown;
}

// The preview of a long post is its first 200 UTF-16 units: a link the cut goes
// through opens its whole address, as in the expanded post, not the cut one.
TEST_F(ContentTest, APreviewLinkCutByTheLimitOpensItsWholeAddress) {
  const std::string page = "https://example.org/a/long/path/to/the/page.html";
  const struct {
    const char* name;
    // Kept to ASCII, so the byte count of substr(0, 200) below equals the count of UTF-16 units at
    // which the preview is cut.
    std::string content;
    // The text includes the three dots when the cut falls inside a visible address, since they are
    // appended directly to it and become part of the link. The address beside it is still the
    // whole one.
    std::vector<ShownLink> preview;
  } cases[] = {
      {"a bare address cut", std::string(180, 'a') + " " + page + " end",
       {{"https://example.org...", page}}},
      {"a link's target cut: the target shows as an address", std::string(170, 'a') + " [the page](" + page + ") end",
       {{"https://example.or...", page}}},
      {"a link's text cut: no link", std::string(195, 'a') + " [the page](" + page + ") end", {}},
      {"links before the cut kept, one after it left out",
       "[one](https://one.example/) " + std::string(140, 'a') + " " + page + " [two](https://two.example/)",
       {{"one", "https://one.example/"}, {"https://example.org/a/long/path...", page}}},
      {"the same address before the cut and cut", page + " " + std::string(120, 'a') + " " + page,
       {{page, page}, {"https://example.org/a/long/pat...", page}}},
      {"an address in a link's text, the target cut",
       std::string(160, 'a') + " [https://shown.example/x text](" + page + ") end",
       {{"https://shown.example/x", page}, {"https://...", page}}},
      {"an address that runs into the next link", std::string(170, 'a') + " https://a.example/x[b](" + page + ")",
       {{"https://a.example/x[b](https:...", "https://a.example/x"}}},
      {"a scheme alone, no address in the post", std::string(191, 'a') + " https:// and more text", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto post = qh_ui::state::news::prepare_post(item("t", c.content));
    EXPECT_EQ(links_of(post.excerpt), c.preview);
    // What the preview shows is still the cut text's own.
    EXPECT_EQ(shown_text(post.excerpt),
              shown_text(qh_logic::markdown::markdown_to_rich_text(c.content.substr(0, 200) + "...")));
  }
}

TEST_F(ContentTest, NewsLoadsOnceAndExpandsTogglesAndCollapses) {
  auto first = news([](NewsStore& s, Context<NewsStore>& c) { return s.load(c); });
  // Asked for while the first load is still waiting for the core, this one ends at once and sends
  // no second request.
  auto second = news([](NewsStore& s, Context<NewsStore>& c) { return s.load(c); });
  run();
  EXPECT_TRUE(second.is_ready());
  EXPECT_EQ(core->get_news_op.calls(), 1u);
  // Expanded before the answer arrives, to prove that the finished load resets the set.
  news([](NewsStore& s, Context<NewsStore>& c) { s.expand_post(5, c); });
  core->get_news_op.complete({item("a", "x"), item("b", "y")});
  run();
  EXPECT_TRUE(first.is_ready());
  const auto& store = stores().news.read();
  ASSERT_EQ(store.posts.kind, Posts::Kind::Loaded);
  EXPECT_EQ(store.posts.list->size(), 2u);
  EXPECT_TRUE(store.expanded.empty()) << "a load clears the expanded posts";

  // Created after the load, so that only the notifications of the steps below are counted.
  qh_ui::testing::NotifyCounter<NewsStore> n(*t, stores().news);
  struct Step {
    const char* name;
    int op;  // 0 expand, 1 toggle, 2 collapse
    std::uint64_t key;
    // Expanding answers whether the post was newly opened, so a repeat gives false. Toggling
    // answers the new state.
    bool answer;
    bool expanded;
    // Expanding an open post still notifies, whereas collapsing a closed one does not.
    int notifies;
  };
  const Step steps[] = {
      {"expand", 0, 1, true, true, 1},          {"expand again", 0, 1, false, true, 1},
      {"toggle closes", 1, 1, false, false, 1}, {"toggle opens", 1, 1, true, true, 1},
      {"collapse", 2, 1, false, false, 1},      {"collapse again: quiet", 2, 1, false, false, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const bool answer = news([&](NewsStore& st, Context<NewsStore>& c) {
      if (s.op == 0) return st.expand_post(s.key, c);
      if (s.op == 1) return st.toggle_post(s.key, c);
      st.collapse_post(s.key, c);
      return false;
    });
    run();
    // Collapsing has no answer of its own; the lambda's false is only a filler and is not
    // compared.
    if (s.op != 2) {
      EXPECT_EQ(answer, s.answer);
    }
    EXPECT_EQ(stores().news.read().is_expanded(s.key), s.expanded);
    EXPECT_EQ(n.take(), s.notifies);
  }
}

// Going back online is a reason to load again only if the feed is not there. The cases vary what
// the first load brought and whether the connection came back before or after it ended.
TEST_F(ContentTest, AFeedWhoseLoadFailedLoadsOnceMoreWhenBackOnline) {
  // The core answers a failed fetch with an empty feed, or not at all.
  enum class First { Empty, NoAnswer, Posts };
  struct Case {
    const char* name;
    First first;
    // When true, the signal arrives with the load still running, so the store has to remember it
    // until the outcome is known.
    bool online_while_loading;
    std::size_t calls;  // after the launcher is back online
  };
  const Case cases[] = {
      {"empty, then online", First::Empty, false, 2},
      {"no answer, then online", First::NoAnswer, false, 2},
      {"posts, then online: kept", First::Posts, false, 1},
      {"online while a load runs that fails", First::Empty, true, 2},
      {"online while a load runs that succeeds", First::Posts, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a store of its own, since one that had already loaded would not try again.
    auto store = t->new_entity<NewsStore>([](auto&) { return NewsStore{}; });
    // The fake core is shared by the cases and its counter keeps growing, so calls are measured
    // from here.
    const std::size_t before = core->get_news_op.calls();
    const auto calls = [&] { return core->get_news_op.calls() - before; };
    const auto back_online = [&] { store.update(*t, [](NewsStore& s, Context<NewsStore>& cx) { s.back_online(cx); }); };
    store.update(*t, [](NewsStore& s, Context<NewsStore>& cx) { s.load(cx).detach(); });
    run();
    if (c.online_while_loading) back_online();
    switch (c.first) {
      case First::Empty: ASSERT_TRUE(core->get_news_op.complete({})); break;
      // The request ends without any answer, which the store must treat like an empty feed.
      case First::NoAnswer: ASSERT_TRUE(core->get_news_op.drop()); break;
      case First::Posts: ASSERT_TRUE(core->get_news_op.complete({item("a", "x")})); break;
    }
    run();
    // A signal that came during the load is not repeated here, so a second request in those cases
    // can only come from the remembered one.
    if (!c.online_while_loading) back_online();
    run();
    EXPECT_EQ(calls(), c.calls);
    // The posts arrived at the first attempt, so no second request is waiting to be completed.
    if (c.calls == 1) continue;
    ASSERT_TRUE(core->get_news_op.complete({item("a", "x"), item("b", "y")}));
    run();
    ASSERT_EQ(store.read().posts.kind, Posts::Kind::Loaded);
    EXPECT_EQ(store.read().posts.list->size(), 2u);
    back_online();  // once more: the feed is there now
    run();
    // One failed load and one retry: the extra signal after a success adds nothing.
    EXPECT_EQ(calls(), 2u);
  }
}

TEST_F(ContentTest, EmptyNewsAndThePanelsSnapshot) {
  qh_ui::state::news::PanelPosts panel;
  // A new panel and a store that has not loaded hold the same state, so there is nothing to copy.
  EXPECT_FALSE(qh_ui::state::news::snapshot_items(panel, stores().news.read()));
  auto task = news([](NewsStore& s, Context<NewsStore>& c) { return s.load(c); });
  run();
  core->get_news_op.complete({item("a", "x")});
  run();
  EXPECT_TRUE(qh_ui::state::news::snapshot_items(panel, stores().news.read()));
  // Stands for work the panel has already requested. It must survive a snapshot without changes
  // and be dropped with one that has them, because its entries belong to the old posts.
  panel.lead_requested.insert(0);
  // Nothing changed: the panel's caches stay.
  EXPECT_FALSE(qh_ui::state::news::snapshot_items(panel, stores().news.read()));
  EXPECT_TRUE(panel.lead_requested.contains(0));

  // Written straight into the store, to change the state without running a load.
  with(stores().news, [](NewsStore& s, Context<NewsStore>&) { s.posts = Posts{Posts::Kind::Empty, nullptr}; });
  EXPECT_TRUE(qh_ui::state::news::snapshot_items(panel, stores().news.read()));
  EXPECT_EQ(panel.posts.kind, Posts::Kind::Empty);
  EXPECT_TRUE(panel.lead_requested.empty());
}

// The title falls back to one built from the version when it is missing or empty. The meta line
// joins subtitle and date with a middle dot, and uses just the one that exists.
TEST_F(ContentTest, ChangelogPresentation) {
  struct Case {
    const char* name;
    ChangelogResponse changelog;
    std::string title;
    std::optional<std::string> meta;
  };
  const Case cases[] = {
      {"no title, a date", changelog("2.0.0", std::nullopt, std::nullopt, "2026-03-01", "x"), "Что нового в v2.0.0",
       "1 марта 2026"},
      {"subtitle, no date", changelog("2.0.0", "", "Весна", std::nullopt, "x"), "Что нового в v2.0.0", "Весна"},
      {"both", changelog("2.0.0", "Большое обновление", "Весна", "2026-03-01", "x"), "Большое обновление",
       "Весна · 1 марта 2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case because the store is shared and the number grows by one with every
    // changelog shown.
    const auto generation = cl().generation;
    auto task = log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) { return s.load_pending(cx); });
    run();
    core->get_pending_changelog_op.complete(c.changelog);
    run();
    EXPECT_EQ(cl().title, c.title);
    EXPECT_EQ(cl().meta, c.meta);
    EXPECT_EQ(cl().generation, generation + 1);
    EXPECT_TRUE(stores().overlay.read().is_open(qh_ui::state::overlay::Overlay::Changelog));
  }
  // Nothing pending: nothing changes; an empty content is never shown.
  const auto generation = cl().generation;
  auto none = log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) { return s.load_pending(cx); });
  run();
  core->get_pending_changelog_op.complete(std::nullopt);
  run();
  // Presented directly with empty content; the check below covers this call and the empty answer
  // before it, as neither may raise the generation.
  log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) {
    s.present(changelog("1", "t", std::nullopt, std::nullopt, ""), cx);
  });
  EXPECT_EQ(cl().generation, generation);
}

// The expected blocks are built by the longer route: Markdown to HTML, rewriting of the modal
// links, then HTML to rich text.
TEST_F(ContentTest, ChangelogLinksBecomeDialogLinks) {
  log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) {
    s.present(changelog("1", "t", std::nullopt, std::nullopt, "[дополнения](modal:addons)"), cx);
  });
  const auto expected = qh_logic::markdown::html_to_rich_text(
      qh_logic::markdown::changelog_modal_links(qh_logic::markdown::markdown_to_html("[дополнения](modal:addons)")));
  EXPECT_EQ(cl().blocks, expected);
  // Guards the test itself: if the direct conversion gave the same blocks, the check above would
  // not show that the links were rewritten.
  EXPECT_NE(cl().blocks, qh_logic::markdown::markdown_to_rich_text("[дополнения](modal:addons)"));
}

TEST_F(ContentTest, CurrentChangelogAlwaysOpensTheDialog) {
  auto task = log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) { return s.load_current(cx); });
  run();
  core->get_current_changelog_op.complete(std::nullopt);
  run();
  // Unlike a pending changelog, a missing current one still changes the store: it gets a general
  // title, no meta line and a text saying that nothing is available.
  EXPECT_EQ(cl().title, "Что нового");
  EXPECT_FALSE(cl().meta.has_value());
  EXPECT_EQ(cl().blocks,
            qh_logic::markdown::markdown_to_rich_text("Информация об изменениях для текущей версии недоступна."));
}

TEST_F(ContentTest, VersionList) {
  log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) { s.load_versions(cx); });
  run();
  EXPECT_TRUE(cl().show_versions);
  // The list is already visible while the core has yet to answer, so its state is unchanged.
  EXPECT_EQ(cl().versions.kind, VersionsState::Kind::NotLoaded);
  // A second press only hides the list; the fetch goes on.
  log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) { s.load_versions(cx); });
  EXPECT_FALSE(cl().show_versions);
  ChangelogSummaryDto bare;
  bare.version = "1.9.0";
  ChangelogSummaryDto full;
  full.version = "2.0.0";
  full.title = "Весна";
  full.subtitle = "Новое";
  full.date = "2026-03-01";
  // Answers the request from the first press. The result is stored although the list is hidden by
  // now.
  core->list_changelogs_op.complete({full, bare});
  run();
  ASSERT_EQ(cl().versions.kind, VersionsState::Kind::Loaded);
  EXPECT_EQ(cl().versions.items[0], (qh_ui::state::changelog::VersionItem{"2.0.0", "Весна", "Новое", "1 марта 2026"}));
  // Without a title or subtitle both fall back to the version with a "v" in front, and a missing
  // date becomes an empty string.
  EXPECT_EQ(cl().versions.items[1], (qh_ui::state::changelog::VersionItem{"1.9.0", "v1.9.0", "v1.9.0", ""}));

  // The list was hidden, so this press shows it and fetches again. An empty answer then replaces
  // the loaded items with the unavailable state.
  log_store([](ChangelogStore& s, Context<ChangelogStore>& cx) { s.load_versions(cx); });
  run();
  core->list_changelogs_op.complete({});
  run();
  EXPECT_EQ(cl().versions.kind, VersionsState::Kind::Unavailable);

  // A version whose changelog cannot be fetched: the list stays.
  qh_ui::state::changelog::on_version_clicked(*t, cl().versions.kind == VersionsState::Kind::Loaded
                                                      ? cl().versions.items[0]
                                                      : qh_ui::state::changelog::VersionItem{"1.9.0", "", "", ""});
  run();
  // One click sound for the press, and none for the failed fetch that follows.
  EXPECT_EQ(sounds(), std::vector{qh_ui::sound::SoundKind::Click});
  ASSERT_EQ(core->get_changelog_op.calls(), 1u);
  EXPECT_EQ(std::get<0>(core->get_changelog_op.args()[0]), "1.9.0");
  // No changelog for this version: the dialog must not leave the list for an empty page.
  core->get_changelog_op.complete(std::nullopt);
  run();
  EXPECT_TRUE(cl().show_versions);
}

TEST_F(ContentTest, AppInfoAndSplash) {
  // Set before the load, which reads the version at once: the launcher text is checked before the
  // app runs.
  core->set_app_version("2.0.0");
  auto task = with(stores().info, [](auto& s, auto& c) { return s.load(c); });
  EXPECT_EQ(stores().info.read().launcher_version, "Launcher v2.0.0");
  // A game version is shown from the start, before the core has answered.
  EXPECT_EQ(stores().info.read().game_version, std::optional<std::string>("Fabric 1.21.8"));
  run();
  core->get_installed_game_version_op.complete(std::string("1.21.8"));
  run();
  EXPECT_EQ(stores().info.read().game_version, std::optional<std::string>("Fabric 1.21.8"));
  auto again = with(stores().info, [](auto& s, auto& c) { return s.load(c); });
  run();
  // An empty answer means that no version is known, so the value shown earlier is removed.
  core->get_installed_game_version_op.complete(std::string(""));
  run();
  EXPECT_FALSE(stores().info.read().game_version.has_value());

  auto splash = stores().splash;
  with(splash, [](auto& s, auto& c) { s.apply_progress({250, ""}, c); });
  // Progress of 250 is limited to 100, and the empty text is replaced by the default one.
  EXPECT_EQ(splash.read().percent, std::optional<std::uint8_t>(100));
  EXPECT_EQ(splash.read().status_text, "Загрузка...");
  with(splash, [](auto& s, auto& c) { s.apply_progress({10, "Проверка"}, c); });
  EXPECT_EQ(splash.read().status_text, "Проверка");
  // A status, unlike progress, keeps an empty text as it is and so clears the line.
  with(splash, [](auto& s, auto& c) { s.apply_status({0, ""}, c); });
  EXPECT_EQ(splash.read().status_text, "");
  // A failure sets its own text and status kind, whatever was shown before.
  with(splash, [](auto& s, auto& c) { s.fail(c); });
  EXPECT_TRUE(splash.read().failed);
  EXPECT_EQ(splash.read().status_kind, 1);
  EXPECT_EQ(splash.read().status_text, "Критическая ошибка. Перезапустите лаунчер.");
}

}  // namespace

}  // namespace QH_TEST_FILE
