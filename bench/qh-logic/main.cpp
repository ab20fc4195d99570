// Measures, in one run:
//  1. markdown_to_html and markdown_to_rich_text against libcmark's
//     cmark_markdown_to_html, in this process and on the same texts, in alternating
//     rounds (ours first in even rounds): a realistic feed (100 Russian news posts
//     with headings, lists, links, spoilers and emphasis, about 200 KB) converted post
//     by post as the interface converts it, the same feed as one text, and one
//     adversarial text of 1 MiB. Each side's per-round times give a median and a
//     spread, and each round's ratio (ours over cmark's) too; goal on the feed: at
//     most twice cmark's time. Each side's page faults per round show what fresh
//     memory (after the allocator gave it back to the system) costs it.
//  2. The memory of one conversion per MiB of input: each conversion runs once in a
//     fresh process (this program with --peak), which reports how far its resident
//     size rose above what it was with the input built, at the peak and with only
//     the result left.
//  3. Adversarial texts of 256 KiB and 1 MiB (a run of "[", "[" before an unclosed
//     link, an unmatched "**" on one long line, ever deeper list indentation, many
//     short styled runs, one-letter lines, list items and headings, HTML lists
//     nested as deep as the text allows); goal: four
//     times the input takes at most five times as long (medians). Page faults per
//     conversion beside the times.
//
//   qh-logic-bench [rounds]               # default 11 rounds
//   qh-logic-bench --peak WHAT INPUT      # one conversion: WHAT cmark|html|rich
#include "../common/timing.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <cmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qh_logic/markdown.hpp"

namespace {

using namespace qh_logic::markdown;
using qh_bench::Clock;
using qh_bench::spread_of;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "qh-logic-bench: {}\n", what);
  std::exit(1);
}

// ---- Inputs ----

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

std::vector<std::string> feed_posts() {
  Rng rng;
  std::vector<std::string> posts;
  for (int k = 0; k < 100; ++k) posts.push_back(make_post(rng, k + 1));
  return posts;
}

std::string feed_text() {
  std::string joined;
  for (const auto& post : feed_posts()) joined += post + "\n";
  return joined;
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

enum class Conversion { Html, Rich, Plain, HtmlRich };

struct Adversarial {
  const char* name;  // also the INPUT of --peak
  const char* label;
  std::string (*make)(std::size_t);
  Conversion conversion;  // what the growth measure runs on it
};

constexpr Adversarial kAdversarial[] = {
    {"brackets", "run of \"[\" (html)", [](std::size_t n) { return std::string(n, '['); }, Conversion::Html},
    {"open-links", "\"[\" before \"](http\" (html)",
     [](std::size_t n) { return repeat_to("[a", n - 16) + "](https://x" + "(((("; }, Conversion::Html},
    {"unmatched-strong", "unmatched \"**\" on one line (rich text)",
     [](std::size_t n) { return repeat_to(" слово_", n, "**"); }, Conversion::Rich},
    {"deep-list", "deep list indentation (rich text)", deep_list, Conversion::Rich},
    {"styled-runs", "short styled runs (rich text)",
     [](std::size_t n) { return repeat_to("*a* ||b|| **c** [d](https://e) ~~f~~\n", n); }, Conversion::Rich},
    {"short-lines", "one-letter lines (rich text)", [](std::size_t n) { return repeat_to("x\n", n); },
     Conversion::Rich},
    {"short-items", "one-letter list items (rich text)", [](std::size_t n) { return repeat_to("- x\n", n); },
     Conversion::Rich},
    {"headings", "one-letter headings (rich text)", [](std::size_t n) { return repeat_to("## x\n", n); },
     Conversion::Rich},
    {"plain-brackets", "run of \"[\" (plain text)", [](std::size_t n) { return repeat_to("[", n - 8) + "](x"; },
     Conversion::Plain},
    {"nested-html", "nested HTML lists (html_to_rich_text)", [](std::size_t n) { return repeat_to("<ul><li>x", n); },
     Conversion::HtmlRich},
};

// The adversarial text raced against cmark and measured for memory beside the feed.
constexpr std::string_view kRaced = "short-lines";

std::string make_input(std::string_view name, std::size_t size) {
  if (name == "feed") return feed_text();
  for (const auto& a : kAdversarial) {
    if (name == a.name) return a.make(size);
  }
  fail("unknown input " + std::string(name));
}

// ---- Conversions ----

std::size_t cmark_html(const std::string& text) {
  char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
  if (html == nullptr) fail("cmark_markdown_to_html failed");
  const std::size_t size = std::strlen(html);
  std::free(html);
  return size;
}

std::size_t ours_html(const std::string& text) { return markdown_to_html(text).size(); }
std::size_t ours_rich(const std::string& text) { return markdown_to_rich_text(text).size(); }

std::size_t run(Conversion c, const std::string& text) {
  switch (c) {
    case Conversion::Html: return ours_html(text);
    case Conversion::Rich: return ours_rich(text);
    case Conversion::Plain: return markdown_to_plain_text(text).size();
    case Conversion::HtmlRich: return html_to_rich_text(text).size();
  }
  return 0;
}

// Minor page faults of this process so far.
long page_faults() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// ---- Races ----

using Work = std::function<std::size_t()>;

struct Race {
  qh_bench::Spread ours, cmark, ratio;
  double ours_faults = 0, cmark_faults = 0;  // per round
};

// Alternating rounds of ours and cmark's; times in seconds.
Race race(int rounds, const Work& ours, const Work& cmark) {
  std::vector<double> t_ours, t_cmark, ratios;
  long f_ours = 0, f_cmark = 0;
  std::size_t sink = 0;
  sink += ours() + cmark();  // warm both
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    qh_bench::in_alternating_order(
        r,
        [&] {
          const long faults = page_faults();
          const auto start = Clock::now();
          sink += ours();
          a = qh_bench::seconds_since(start);
          f_ours += page_faults() - faults;
        },
        [&] {
          const long faults = page_faults();
          const auto start = Clock::now();
          sink += cmark();
          b = qh_bench::seconds_since(start);
          f_cmark += page_faults() - faults;
        });
    t_ours.push_back(a);
    t_cmark.push_back(b);
    ratios.push_back(a / b);
  }
  if (sink == 0) fail("no output");
  return {spread_of(t_ours), spread_of(t_cmark), spread_of(ratios), static_cast<double>(f_ours) / rounds,
          static_cast<double>(f_cmark) / rounds};
}

void print_race(std::string_view what, const Race& r) {
  fmt::print("  {:22} {:8.2f} ms ({:.2f}-{:.2f})  cmark {:8.2f} ms ({:.2f}-{:.2f})  ratio {:.2f} ({:.2f}-{:.2f})"
             "  faults {:.0f} / {:.0f}\n",
             what, r.ours.median * 1e3, r.ours.low * 1e3, r.ours.high * 1e3, r.cmark.median * 1e3,
             r.cmark.low * 1e3, r.cmark.high * 1e3, r.ratio.median, r.ratio.low, r.ratio.high, r.ours_faults,
             r.cmark_faults);
}

void race_benchmark(int rounds) {
  const std::vector<std::string> posts = feed_posts();
  const std::string feed = feed_text();
  const std::string adversarial = make_input(kRaced, kMiB);
  auto each_post = [&](std::size_t (*f)(const std::string&)) {
    return [&posts, f] {
      std::size_t sink = 0;
      for (const auto& post : posts) sink += f(post);
      return sink;
    };
  };
  auto whole = [](const std::string& text, std::size_t (*f)(const std::string&)) {
    return [&text, f] { return f(text); };
  };
  fmt::print("in-process race against cmark_markdown_to_html, {} alternating rounds: median (low-high)\n", rounds);
  fmt::print("feed: 100 posts, {:.0f} KB\n", static_cast<double>(feed.size()) / 1000.0);
  print_race("html, post by post", race(rounds, each_post(ours_html), each_post(cmark_html)));
  print_race("rich, post by post", race(rounds, each_post(ours_rich), each_post(cmark_html)));
  print_race("html, one text", race(rounds, whole(feed, ours_html), whole(feed, cmark_html)));
  print_race("rich, one text", race(rounds, whole(feed, ours_rich), whole(feed, cmark_html)));
  fmt::print("adversarial: {}, 1 MiB\n", kRaced);
  print_race("html", race(rounds, whole(adversarial, ours_html), whole(adversarial, cmark_html)));
  print_race("rich", race(rounds, whole(adversarial, ours_rich), whole(adversarial, cmark_html)));
}

// ---- Peak memory ----

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when absent.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return 0;
}

// Runs one conversion in this (fresh) process and prints how far its resident size
// rose above what it was once the input was built: the peak is reset first, and the
// memory that building the input freed goes back to the system.
int peak_child(std::string_view what, std::string_view input) {
  const std::string text = make_input(input, kMiB);
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  // The result is kept until both figures are read: the peak, and what the result
  // itself holds.
  std::size_t sink = 1;
  long kept = 0;
  if (what == "cmark") {
    char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
    kept = status_kib("VmRSS") - before;
    sink = html == nullptr ? 0 : std::strlen(html);
    std::free(html);
  } else if (what == "html") {
    const std::string html = markdown_to_html(text);
    kept = status_kib("VmRSS") - before;
    sink = html.size();
  } else if (what == "rich") {
    const RichText blocks = markdown_to_rich_text(text);
    kept = status_kib("VmRSS") - before;
    sink = blocks.size();
  } else {
    fail("unknown conversion " + std::string(what));
  }
  fmt::print("{} {}\n", status_kib("VmHWM") - before, kept);
  return sink == 0 ? 1 : 0;
}

// MB per MiB of input that one conversion takes at its peak, and that its result holds.
std::string peak_per_mib(const char* what, std::string_view input, double mib) {
  const auto run = qh_bench::run_program_output({"/proc/self/exe", "--peak", what, std::string(input)});
  if (!run) fail(fmt::format("--peak {} {} failed", what, input));
  long peak = 0, kept = 0;
  std::istringstream(run->out) >> peak >> kept;
  auto per_mib = [&](long kib) { return static_cast<double>(std::max(kib, 0L)) * 1024.0 / 1e6 / mib; };
  return fmt::format("{:7.1f} /{:6.1f}", per_mib(peak), per_mib(kept));
}

void memory_benchmark() {
  fmt::print("memory of one conversion in a fresh process (resident size above that with the input built),\n"
             "MB per MiB of input: peak / held by the result\n");
  fmt::print("  {:18} {:>8} {:>15} {:>15} {:>15}\n", "input", "size", "cmark", "html", "rich");
  std::vector<std::string_view> inputs{"feed"};
  for (const auto& a : kAdversarial) {
    if (a.conversion == Conversion::Html || a.conversion == Conversion::Rich) inputs.push_back(a.name);
  }
  for (const std::string_view input : inputs) {
    const double mib = static_cast<double>(make_input(input, kMiB).size()) / static_cast<double>(kMiB);
    fmt::print("  {:18} {:4.2f} MiB {:>15} {:>15} {:>15}\n", input, mib, peak_per_mib("cmark", input, mib),
               peak_per_mib("html", input, mib), peak_per_mib("rich", input, mib));
  }
}

// ---- Growth ----

void growth_benchmark(int rounds) {
  fmt::print("adversarial texts: median time for 256 KiB, 1 MiB, ratio (goal <= 5); page faults per conversion\n");
  for (const auto& text : kAdversarial) {
    const std::string small = text.make(256 * kKiB);
    const std::string large = text.make(kMiB);
    std::vector<double> t_small, t_large;
    long f_small = 0, f_large = 0;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
      long faults = page_faults();
      auto start = Clock::now();
      sink += run(text.conversion, small);
      t_small.push_back(qh_bench::seconds_since(start));
      f_small += page_faults() - faults;
      faults = page_faults();
      start = Clock::now();
      sink += run(text.conversion, large);
      t_large.push_back(qh_bench::seconds_since(start));
      f_large += page_faults() - faults;
    }
    const double s = spread_of(t_small).median, l = spread_of(t_large).median;
    fmt::print("  {:40} {:8.2f} ms {:8.2f} ms   ratio {:5.2f}   faults {:5} {:6}{}\n", text.label, s * 1e3, l * 1e3,
               l / s, f_small / rounds, f_large / rounds, sink == 0 ? " (no output?)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak") return peak_child(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  if (rounds < 1) fail("usage: qh-logic-bench [rounds] | --peak cmark|html|rich INPUT");
  race_benchmark(rounds);
  memory_benchmark();
  growth_benchmark(rounds);
  return 0;
}
