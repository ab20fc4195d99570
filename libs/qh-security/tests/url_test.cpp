#include "qh_security/url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qh_security {
namespace QH_TEST_FILE {
namespace {

struct ParseCase {
  const char* input;
  const char* base;  // nullptr: absolute
  const char* href;  // nullptr: failure
};

TEST(Url, ParsesAndSerialisesLikeTheUrlStandard) {
  const ParseCase cases[] = {
      {"HTTPS://Example.COM:443/a/../b?q#f", nullptr, "https://example.com/b?q#f"},
      {"  \t https://exa\nmple.com/ \x01", nullptr, "https://example.com/"},
      {"https:\\\\example.com\\a\\b", nullptr, "https://example.com/a/b"},
      {"https://example.com/%2e/x/%2E%2e/y", nullptr, "https://example.com/y"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1:8080/x", nullptr, "http://127.0.0.1:8080/x"},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://256.0.0.1/", nullptr, nullptr},
      {"http://example.com.5/", nullptr, nullptr},
      {"http://[::1]:80/", nullptr, "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/"},
      {"http://[1::2::3]/", nullptr, nullptr},
      {"https://Bücher.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"https://%62%C3%BCcher.example/", nullptr, "https://xn--bcher-kva.example/"},
      {"https://exa mple.com/", nullptr, nullptr},
      {"https://exa%25mple.com/", nullptr, nullptr},
      {"https://user:p@ss@example.com/", nullptr, "https://user:p%40ss@example.com/"},
      {"https://@example.com/", nullptr, "https://example.com/"},
      {"https://example.com:65536/", nullptr, nullptr},
      {"https://example.com:8a/", nullptr, nullptr},
      {"https:///example.com", nullptr, "https://example.com/"},
      {"https://", nullptr, nullptr},
      {"https://a b/", nullptr, nullptr},
      {"https://example.com/a b?c d#e f", nullptr, "https://example.com/a%20b?c%20d#e%20f"},
      {"https://example.com/?'", nullptr, "https://example.com/?%27"},
      {"foo://example.com/?'", nullptr, "foo://example.com/?'"},
      {"https://example.com/^{}", nullptr, "https://example.com/%5E%7B%7D"},
      {"mailto:someone@example.com", nullptr, "mailto:someone@example.com"},
      {"not a url", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"file:///C|/x", nullptr, "file:///C:/x"},
      {"file://localhost/etc", nullptr, "file:///etc"},
      {"../c?d", "https://example.com/a/b/e", "https://example.com/a/c?d"},
      {"//other.org/x", "https://example.com/a", "https://other.org/x"},
      {"/root", "https://example.com/a/b", "https://example.com/root"},
      {"#frag", "https://example.com/a?q", "https://example.com/a?q#frag"},
      {"?n", "https://example.com/a?q", "https://example.com/a?n"},
      {"x", "mailto:a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base) base = Url::parse(c.base);
    auto url = Url::parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

// Host names go through UTS 46 as the URL Standard asks: non-transitional, without
// the STD3 rules, CheckHyphens or VerifyDnsLength, but with the bidi and joiner
// checks, and no forbidden domain code point may come out of it.
TEST(Url, InternationalHostNamesFollowTheUrlStandard) {
  const std::string long_label(70, 'a');
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "ä";
  const struct {
    const char* name;
    std::string host;
    std::optional<std::string> ascii;  // nothing: refused
  } cases[] = {
      {"a symbol", "☃.net", "xn--n3h.net"},
      {"a symbol in Punycode", "xn--ls8h.la", "xn--ls8h.la"},
      {"Punycode in upper case", "XN--LS8H.LA", "xn--ls8h.la"},
      {"a percent-encoded symbol", "%E2%98%83.net", "xn--n3h.net"},
      {"an emoji", "💩.la", "xn--ls8h.la"},
      {"hyphens in third and fourth place", "a†--.net", "xn--a---kp0a.net"},
      {"a leading hyphen", "-†.net", "xn----xhn.net"},
      {"hyphens around a symbol", "-☃-.net", "xn-----fsx.net"},
      {"hyphens in an ASCII label beside an IDN one", "-x.ß", "-x.xn--zca"},
      {"a label longer than 63", umlauts + ".de", "xn--4c" + std::string(70, 'a') + ".de"},
      {"an ASCII label longer than 63", long_label + ".de", long_label + ".de"},
      {"an empty label beside an IDN one", "x..ß", "x..xn--zca"},
      {"a final dot", "bücher.example.", "xn--bcher-kva.example."},
      {"mapped: full width and an ideographic full stop", "ＥＸＡＭＰＬＥ。com", "example.com"},
      {"mapped away: a soft hyphen", "exa\u00ADmple.com", "example.com"},
      {"a right-to-left label", "\u05D0\u05D1.com", "xn--4dbc.com"},
      {"a joiner after a virama", "\u0915\u094D\u200C\u0937.in", "xn--11b2ezcs70k.in"},
      {"ß kept (non-transitional)", "faß.de", "xn--fa-hia.de"},
      // Refused.
      {"invalid Punycode", "xn--a.net", std::nullopt},
      {"Punycode of ASCII only", "xn--abc-.net", std::nullopt},
      {"a private-use code point", "\uE000.net", std::nullopt},
      {"a broken byte", "%FF.net", std::nullopt},
      {"a zero byte", "a%00b.net", std::nullopt},
      {"mapped to a forbidden code point", "a\uFF05b.net", std::nullopt},
      {"mapped to a forbidden code point: less-than", "a\uFF1Cb.net", std::nullopt},
      {"a leading combining mark", "\u0300a.net", std::nullopt},
      {"left-to-right then right-to-left", "a\u05D0.net", std::nullopt},
      {"right-to-left then left-to-right", "\u05D0a.net", std::nullopt},
      {"a zero-width non-joiner between letters", "a\u200Cb.net", std::nullopt},
      {"a zero-width joiner between letters", "a\u200Db.net", std::nullopt},
      {"nothing left after mapping", "\u00AD", std::nullopt},
      {"nothing left after mapping, percent-encoded", "%C2%AD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto host = parse_host(c.host);
    if (!c.ascii) {
      EXPECT_FALSE(host.has_value()) << host->text;
      continue;
    }
    EXPECT_EQ(host ? std::optional(host->text) : std::nullopt, c.ascii);
    EXPECT_EQ(host ? host->kind : HostKind::Empty, HostKind::Domain);
    // The same through the whole parser.
    const auto url = Url::parse("https://" + c.host + "/p");
    EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, "https://" + *c.ascii + "/p");
  }
}

TEST(Url, GivesItsComponents) {
  auto url = Url::parse("https://u:pw@Example.org.:8443/a/b?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->hostname(), "example.org.");
  ASSERT_TRUE(url->host());
  EXPECT_EQ(url->host()->kind, HostKind::Domain);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->href_without_fragment(), "https://u:pw@example.org.:8443/a/b?x=1");

  auto plain = Url::parse("https://example.org");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_known_default(), 443);
  EXPECT_EQ(plain->pathname(), "/");
}

TEST(Url, InvalidUtf8BecomesReplacementCharacter) {
  auto url = Url::parse("https://example.com/\xff");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_security
