#include "qh_security/url_policy.hpp"

#include <gtest/gtest.h>

namespace qh_security {
namespace QH_TEST_FILE {
namespace {

const TrustPolicy kPolicy{{"quendarholm.example", "minecraft.net", "mojang.com", "fabricmc.net"},
                          "launcher.quendarholm.example"};

enum class Verdict { Accept, Invalid, Insecure, Untrusted };

struct Case {
  const char* url;
  Verdict verdict;
  const char* text;  // display text of the refusal
};

TEST(CheckUrl, FollowsTheDownloadPolicy) {
  const Case cases[] = {
      {"https://quendarholm.example/a", Verdict::Accept, ""},
      {"https://cdn.quendarholm.example/a", Verdict::Accept, ""},
      {"https://a.b.c.libraries.minecraft.net/x.jar", Verdict::Accept, ""},
      {"https://evilminecraft.net/x", Verdict::Untrusted,
       "Отказ в загрузке с недоверенного хоста evilminecraft.net: https://evilminecraft.net/x"},
      {"https://minecraft.net.evil.org/x", Verdict::Untrusted,
       "Отказ в загрузке с недоверенного хоста minecraft.net.evil.org: https://minecraft.net.evil.org/x"},
      {"https://mojang.com./x", Verdict::Accept, ""},
      {"https://mojang.com../x", Verdict::Untrusted,
       "Отказ в загрузке с недоверенного хоста mojang.com..: https://mojang.com../x"},
      {"HTTPS://MOJANG.COM/X", Verdict::Accept, ""},
      {"http://127.0.0.1:8080/x", Verdict::Accept, ""},
      {"http://127.0.0.1/x", Verdict::Accept, ""},
      {"http://[::1]:9/x", Verdict::Accept, ""},
      {"http://localhost:1/x", Verdict::Accept, ""},
      {"http://mojang.com/x", Verdict::Insecure,
       "Отказ в загрузке по небезопасному протоколу http:: http://mojang.com/x"},
      {"http://localhost./x", Verdict::Insecure,
       "Отказ в загрузке по небезопасному протоколу http:: http://localhost./x"},
      {"https://localhost./x", Verdict::Accept, ""},
      {"https://8.8.8.8/x", Verdict::Untrusted, "Отказ в загрузке с недоверенного хоста 8.8.8.8: https://8.8.8.8/x"},
      {"https://user:pw@fabricmc.net:8443/x", Verdict::Accept, ""},
      {"not a url", Verdict::Invalid, "Invalid URL"},
      {"ftp://mojang.com/x", Verdict::Insecure, "Отказ в загрузке по небезопасному протоколу ftp:: ftp://mojang.com/x"},
      {"file:///etc/passwd", Verdict::Insecure,
       "Отказ в загрузке по небезопасному протоколу file:: file:///etc/passwd"},
      {"https://example.com\\@mojang.com/", Verdict::Untrusted,
       "Отказ в загрузке с недоверенного хоста example.com: https://example.com\\@mojang.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = check_url(c.url, kPolicy);
    if (c.verdict == Verdict::Accept) {
      EXPECT_TRUE(result.has_value()) << to_string(result.error());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind.index(), static_cast<std::size_t>(c.verdict) - 1);
    EXPECT_EQ(to_string(result.error()), c.text);
  }
}

TEST(CheckUrl, ReturnsTheParsedUrl) {
  auto url = check_url("https://CDN.Mojang.com/a?b", kPolicy);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://cdn.mojang.com/a?b");
}

TEST(IsApiHost, IgnoresCaseAndTrailingDotsOnly) {
  struct {
    const char* host;
    bool expected;
  } cases[] = {
      {"launcher.quendarholm.example", true},
      {"LAUNCHER.Quendarholm.EXAMPLE", true},
      {"launcher.quendarholm.example..", true},
      {"x.launcher.quendarholm.example", false},
      {"quendarholm.example", false},
      {"launcher.quendarholm.exampl", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_api_host(c.host, kPolicy), c.expected);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_security
