#include "qh_security/url.hpp"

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
