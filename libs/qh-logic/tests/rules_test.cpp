#include "qh_logic/rules.hpp"

#include <gtest/gtest.h>

namespace qh_logic {
namespace QH_TEST_FILE {
namespace {

using Marks = std::vector<std::string>;

TEST(RamSlider, DefaultAndPerMachine) {
  EXPECT_EQ(ram_slider(), (RamSlider{{"2 GB", "8 GB", "16 GB", "32 GB"}, 0, 2048, 32768, 1024}));
  EXPECT_EQ(ram_slider_for(0), ram_slider());
  const struct {
    std::uint64_t total;
    std::uint32_t max;
    Marks marks;
  } cases[] = {
      {16384, 11264, {"2 GB", "4 GB", "6 GB", "8 GB", "12 GB"}},
      {8192, 5120, {"2 GB", "2 GB", "4 GB", "4 GB", "6 GB"}},
      {4096, 2048, {"2 GB", "2 GB", "2 GB", "2 GB", "2 GB"}},
      {3000, 2048, {"2 GB", "2 GB", "2 GB", "2 GB", "2 GB"}},
      {1, 2048, {"2 GB", "2 GB", "2 GB", "2 GB", "2 GB"}},
      {32768, 22528, {"2 GB", "8 GB", "12 GB", "18 GB", "22 GB"}},
      // 70 % of this much memory no longer fits in 32 bits: the maximum saturates.
      {std::uint64_t{1} << 40, 4294966272u, {"2 GB", "1048578 GB", "2097152 GB", "3145728 GB", "4194304 GB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const RamSlider s = ram_slider_for(c.total);
    EXPECT_EQ(s.max_mb, c.max);
    EXPECT_EQ(s.marks, c.marks);
    EXPECT_EQ(s.total_mb, c.total);
    EXPECT_EQ(s.min_mb, 2048u);
    EXPECT_EQ(s.step_mb, 512u);
  }
}

TEST(RamAdvice, WarnsAboveHalfTheMemory) {
  const struct {
    std::uint64_t total;
    std::uint32_t chosen;
    const char* expected;  // nullptr: no text
  } cases[] = {
      {16384, 9216, "Много для системы с 16 ГБ ОЗУ. Рекомендуем не больше 8192 MB — иначе ОС может закрыть игру."},
      {16303, 9216, "Много для системы с 16 ГБ ОЗУ. Рекомендуем не больше 7168 MB — иначе ОС может закрыть игру."},
      {16384, 8192, nullptr},
      {16384, 8193, "Много для системы с 16 ГБ ОЗУ. Рекомендуем не больше 8192 MB — иначе ОС может закрыть игру."},
      {1000, 4096, "Много для системы с 1 ГБ ОЗУ. Рекомендуем не больше 2048 MB — иначе ОС может закрыть игру."},
      {1536, 4096, "Много для системы с 2 ГБ ОЗУ. Рекомендуем не больше 2048 MB — иначе ОС может закрыть игру."},
      {1000, 2048, nullptr},
      {0, 4096, nullptr},
      {16384, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.chosen));
    const auto advice = ram_advice(c.total, c.chosen);
    if (c.expected == nullptr) {
      EXPECT_FALSE(advice.has_value());
    } else {
      EXPECT_EQ(advice, c.expected);
    }
  }
}

constexpr std::string_view kNickRule = "Никнейм должен быть 3-16 символов (A-Z, a-z, 0-9, _)";
constexpr std::string_view kEnterNick = "Введите никнейм или войдите через Microsoft";

TEST(Nickname, WhileTypingAndAtLaunch) {
  const struct {
    const char* input;
    bool typing_ok;
    const char* launch;  // the name, or nullptr for the rule's message, "" for kEnterNick
  } cases[] = {
      {"", true, ""},
      {"   ", false, ""},
      {"\xC2\x85\t", false, ""},
      {"ab", false, nullptr},
      {"abc", true, "abc"},
      {"___", true, "___"},
      {"Player_123456789", true, "Player_123456789"},
      {"Player_1234567890", false, nullptr},
      {"a b", false, nullptr},
      {"  Steve  ", false, "Steve"},
      {"\xE3\x80\x80Steve\xC2\x85", false, "Steve"},
      {"\xEF\xBB\xBFSteve", false, nullptr},
      {"Стив", false, nullptr},
      {"ab-c", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto error = nickname_error(c.input);
    if (c.typing_ok) {
      EXPECT_FALSE(error.has_value());
    } else {
      EXPECT_EQ(error, kNickRule);
    }
    const auto launch = launch_nickname(c.input);
    if (c.launch == nullptr) {
      EXPECT_EQ(launch, std::unexpected(kNickRule));
    } else if (*c.launch == '\0') {
      EXPECT_EQ(launch, std::unexpected(kEnterNick));
    } else {
      EXPECT_EQ(launch, c.launch);
    }
  }
}

TEST(PlayerName, OneRuleWithTheShortestLengthAsked) {
  const struct {
    const char* name;
    std::size_t min_length;
    bool valid;
  } cases[] = {
      {"", 1, false},
      {"a", 1, true},
      {"a", 3, false},
      {"ab", 3, false},
      {"abc", 3, true},
      {"A_z09", 3, true},
      {"Player_123456789", 1, true},
      {"Player_1234567890", 1, false},
      {"a-b", 1, false},
      {"a b", 1, false},
      {"Стив", 1, false},
      {"ab\x7F", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.min_length));
    EXPECT_EQ(is_player_name(c.name, c.min_length), c.valid);
  }
  EXPECT_EQ(is_player_name("ab"), is_player_name("ab", kNicknameMinLength));
}

TEST(SanitizeHttpUrl, OnlyHttpAndHttps) {
  // Expected serialisations computed once with Node.js 20's URL.
  const struct {
    const char* input;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"", nullptr},
      {"https://example.com", "https://example.com/"},
      {"  HTTPS://Example.COM:443/a/../b?q=1#f  ", "https://example.com/b?q=1#f"},
      {"HTTP://EXAMPLE.com:80/", "http://example.com/"},
      {"http://example.com:8080/path with space", "http://example.com:8080/path%20with%20space"},
      {"https://exa\tmple.com/a\nb", "https://example.com/ab"},
      {"https://пример.рф/новости?id=1",
       "https://xn--e1afmkfd.xn--p1ai/%D0%BD%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D0%B8?id=1"},
      {"https://user:pass@host.example/x", "https://user:pass@host.example/x"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"https://[::1]:443/", "https://[::1]/"},
      {"https:example.com/a", "https://example.com/a"},
      {"https:\\\\cdn.example\\img.png", "https://cdn.example/img.png"},
      {"https://cdn.example/a/./b/../c/%2e%2E/d.png", "https://cdn.example/a/d.png"},
      {"https://cdn.example/?q=a b&c=\"d\"", "https://cdn.example/?q=a%20b&c=%22d%22"},
      {"https://cdn.example/#frag ment", "https://cdn.example/#frag%20ment"},
      {"\x01 http://x.y/\x1f", "http://x.y/"},
      {"ftp://example.com/file", nullptr},
      {"file:///etc/passwd", nullptr},
      {"data:image/png;base64,AAAA", nullptr},
      {"javascript:alert(1)", nullptr},
      {"/relative/path.png", nullptr},
      {"//example.com/x", nullptr},
      {"example.com/x.png", nullptr},
      {"https://", nullptr},
      {"http://exa mple.com/", nullptr},
      {"https://example.com:99999/", nullptr},
      {"wss://example.com/", nullptr},
      {"mailto:a@b.c", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = sanitize_http_url(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(url.has_value()) << *url;
    } else {
      EXPECT_EQ(url, c.expected);
    }
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_logic
