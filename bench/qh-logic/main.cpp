// Measures, in one run:
//  1. markdown_to_html and markdown_to_rich_text over a realistic feed (100 Russian
//     news posts with headings, lists, links, spoilers and emphasis, about 200 KB),
//     post by post as the interface converts them, against Debian's cmark on the same
//     texts (the feed written to a file several times over and converted by one cmark
//     run, so that its start-up does not count); goal: our time at most twice cmark's;
//  2. adversarial texts of 256 KiB and 1 MiB (a run of "[", an unmatched "**" on one
//     long line, ever deeper list indentation, and HTML lists nested as deep as the
//     text allows); goal: four times the input takes at most five times as long.
// Times are the best of several rounds.
#include "../common/timing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qh_logic/markdown.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qh_logic::markdown;
using qh_bench::Clock;

constexpr int kRounds = 11;
constexpr int kFeedCopies = 10;

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "qh-logic-bench: {}\n", what);
  std::exit(1);
}

double best_of(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    work();
    best = std::min(best, qh_bench::seconds_since(start));
  }
  return best;
}

// Runs cmark on the file with its output thrown away; its run time, negative on failure.
double run_cmark(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "cmark";
  std::string path = file.string();
  char* argv[] = {program.data(), path.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "cmark", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return qh_bench::seconds_since(start);
}

// A deterministic pseudo-random source for the feed.
struct Rng {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  std::size_t next(std::size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % n);
  }
};

std::string make_post(Rng& rng, int index) {
  static const char* const kWords[] = {
      "сервер",   "обновление", "игроки", "событие", "город",   "королевство", "торговля", "квест",
      "гильдия",  "карта",      "мир",    "правила", "турнир",  "награда",     "ремесло",  "дракон",
      "летопись", "совет",      "замок",  "остров",  "флот",    "урожай",      "ярмарка",  "битва"};
  auto sentence = [&](int words) {
    std::string s;
    for (int w = 0; w < words; ++w) {
      if (w) s += ' ';
      std::string word = kWords[rng.next(std::size(kWords))];
      switch (rng.next(14)) {
        case 0: word = "**" + word + "**"; break;
        case 1: word = "_" + word + "_"; break;
        case 2: word = "||" + word + "||"; break;
        case 3: word = "~~" + word + "~~"; break;
        case 4: word = "[" + word + "](https://quendarholm.example/wiki/" + std::to_string(rng.next(1000)) + ")"; break;
        default: break;
      }
      s += word;
    }
    return s + ".";
  };
  std::string post = "# Новости недели №" + std::to_string(index) + "\n\n";
  for (int section = 0; section < 3; ++section) {
    post += "## " + sentence(4) + "\n";
    post += sentence(9) + " " + sentence(7) + "\n\n";
    for (int item = 0; item < 3; ++item) post += "- " + sentence(4) + "\n";
    post += "  - " + sentence(6) + "\n\n";
    post += "> " + sentence(5) + "\n\n";
    post += "Подробнее: https://quendarholm.example/news/" + std::to_string(index) + "_" + std::to_string(section) +
            "\n\n";
  }
  return post;
}

void feed_benchmark(const fs::path& dir) {
  Rng rng;
  std::vector<std::string> posts;
  std::size_t bytes = 0;
  for (int k = 0; k < 100; ++k) {
    posts.push_back(make_post(rng, k + 1));
    bytes += posts.back().size();
  }
  std::string joined;
  for (const auto& post : posts) joined += post + "\n";
  const fs::path file = dir / "feed.md";
  {
    std::string copies;
    for (int c = 0; c < kFeedCopies; ++c) copies += joined;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, copies.data(), copies.size()) != static_cast<ssize_t>(copies.size())) fail("write feed");
    ::close(fd);
  }

  std::size_t sink = 0;
  const double html = best_of(kRounds, [&] {
    for (int c = 0; c < kFeedCopies; ++c)
      for (const auto& post : posts) sink += markdown_to_html(post).size();
  });
  const double rich = best_of(kRounds, [&] {
    for (int c = 0; c < kFeedCopies; ++c)
      for (const auto& post : posts) sink += markdown_to_rich_text(post).size();
  });
  double cmark = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    const double t = run_cmark(file);
    if (t < 0) fail("cmark did not run (package cmark)");
    cmark = std::min(cmark, t);
  }
  fmt::print("feed: 100 posts, {:.0f} KB, converted {} times (sink {})\n", static_cast<double>(bytes) / 1000.0, kFeedCopies, sink % 10);
  fmt::print("  cmark (one run over the copies)    {:8.2f} ms\n", cmark * 1e3);
  fmt::print("  markdown_to_html                   {:8.2f} ms   ratio {:.2f}  (goal <= 2)\n", html * 1e3, html / cmark);
  fmt::print("  markdown_to_rich_text              {:8.2f} ms   ratio {:.2f}  (goal <= 2)\n", rich * 1e3, rich / cmark);
}

std::string deep_list(std::size_t size) {
  std::string s;
  for (std::size_t depth = 0; s.size() < size; ++depth) s += std::string(depth, ' ') + "- x\n";
  return s;
}

std::string repeat_to(const std::string& unit, std::size_t size, const std::string& head = {}) {
  std::string s = head;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

void growth_benchmark() {
  struct Text {
    const char* name;
    std::function<std::string(std::size_t)> make;
    std::function<std::size_t(const std::string&)> run;
  };
  const auto html = [](const std::string& s) { return markdown_to_html(s).size(); };
  const auto rich = [](const std::string& s) { return markdown_to_rich_text(s).size(); };
  const Text texts[] = {
      {"run of \"[\" (html)", [](std::size_t n) { return std::string(n, '['); }, html},
      {"\"[\" before \"](http\" (html)", [](std::size_t n) { return repeat_to("[a", n - 16) + "](https://x" + "(((("; },
       html},
      {"unmatched \"**\" on one line (html)", [](std::size_t n) { return repeat_to(" слово_", n, "**"); }, html},
      {"deep list indentation (rich text)", deep_list, rich},
      {"run of \"[\" (plain text)",
       [](std::size_t n) { return repeat_to("[", n - 8) + "](x"; },
       [](const std::string& s) { return markdown_to_plain_text(s).size(); }},
      {"nested HTML lists (html_to_rich_text)", [](std::size_t n) { return repeat_to("<ul><li>x", n); },
       [](const std::string& s) { return html_to_rich_text(s).size(); }},
  };
  fmt::print("adversarial texts: time for 256 KiB, 1 MiB, ratio (goal <= 5)\n");
  for (const auto& text : texts) {
    const std::string small = text.make(256 * 1024);
    const std::string large = text.make(1024 * 1024);
    std::size_t sink = 0;
    const double t_small = best_of(kRounds, [&] { sink += text.run(small); });
    const double t_large = best_of(kRounds, [&] { sink += text.run(large); });
    fmt::print("  {:40} {:8.2f} ms {:8.2f} ms   ratio {:.2f}{}\n", text.name, t_small * 1e3, t_large * 1e3,
               t_large / t_small, sink == 0 ? " (no output?)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qh-logic-bench-XXXXXX";
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(::mkdtemp(pattern));
  if (dir.empty()) fail("mkdtemp");
  feed_benchmark(dir);
  growth_benchmark();
  if (argc <= 1) fs::remove_all(dir);
  return 0;
}
