#include "qh_logic/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qh_logic::markdown {
namespace QH_TEST_FILE {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

#define LINK(url) "<a href=\"" url "\" target=\"_blank\" rel=\"noopener\">"

TEST(MarkdownToHtml, Dialect) {
  const Case cases[] = {
      {"", ""},
      {"x <b> & y", "x &lt;b&gt; &amp; y"},
      {"\"q\" it's", "&quot;q&quot; it&#39;s"},
      // Headings
      {"# Title\nText", "<h1>Title</h1>Text"},
      {"text\n# H\nmore", "text<h1>H</h1>more"},
      {"# \n##  two", "<h1></h1><h2> two</h2>"},
      {"### three ", "<h3>three </h3>"},
      {"#Title", "#Title"},
      {"#### x", "#### x"},
      {" # x", " # x"},
      {"# H\n  text", "<h1>H</h1>  text"},
      // Lists
      {"- a\n  - b\n- c\ntext", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>text"},
      {"- one\n    - deep\n  - mid", "<ul><li>one<ul><li>deep</li></ul></li><li>mid</li></ul>"},
      {"- a\n\t- b\n  - c", "<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>"},
      {"- a\n\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
      {"- ", "<ul><li></li></ul>"},
      {"* x\n-\ty", "<ul><li>x</li><li>y</li></ul>"},
      {"  - a\n- b", "<ul><li>a</li><li>b</li></ul>"},
      {"-x", "-x"},
      {"-", "-"},
      {"- a\rb", "- a\rb"},
      {"- a\r\n- b", "<ul><li>a</li><li>b</li></ul>"},
      // Line breaks
      {"a\n\n\nb", "a<br>b"},
      {"a\n\nb", "a<br>b"},
      {"a\n \nb", "a<br>b"},
      {"a\n b", "a<br> b"},
      {"line1\r\nline2", "line1<br>line2"},
      {"a\rb", "a\rb"},
      {"a\xE2\x80\xA8" "b", "a\xE2\x80\xA8" "b"},
      // Quotes
      {"> quote\n> two", "<blockquote>quote</blockquote><blockquote>two</blockquote>"},
      {"> > x", "<blockquote>&gt; x</blockquote>"},
      {"- a\n> q", "<ul><li>a</li></ul><blockquote>q</blockquote>"},
      {">x", "&gt;x"},
      // Emphasis, strike, spoilers
      {"~~x~~ ||y||", "<del>x</del> <span class=\"spoiler\">y</span>"},
      {"||y", "||y"},
      {"||a\nb||", "||a<br>b||"},
      {"****", "<strong></strong>"},
      {"**a", "<em></em>a"},
      {"__a__ _b_", "<strong>a</strong> <em>b</em>"},
      {"snake_case_name", "snake<em>case</em>name"},
      {"***a***", "<strong><em>a</strong></em>"},
      {"* a *b*", "<em> a </em>b*"},
      {"a **b\nc** d", "a <em></em>b<br>c<em></em> d"},
      {"`code` ![img](x) 1. one", "`code` ![img](x) 1. one"},
      // Bracket links
      {"[site](https://x.org/a)", LINK("https://x.org/a") "site</a>"},
      {"[site](http://x.org)", LINK("http://x.org") "site</a>"},
      {"[**b** c](https://x)", LINK("https://x") "<strong>b</strong> c</a>"},
      {"[x](ftp://a)", "[x](ftp://a)"},
      {"[x](HTTPS://a)", "[x](HTTPS://a)"},
      {"[x] (https://a)", "[x] (" LINK("https://a)") "https://a)</a>"},
      {"[x](https://)", "[x](" LINK("https://)") "https://)</a>"},
      {"[](https://a)", "[](" LINK("https://a)") "https://a)</a>"},
      {"[[[a](https://x)", LINK("https://x") "[[a</a>"},
      {"[a](https://x y)", LINK("https://x y") "a</a>"},
      {"[a\nb](https://x)", LINK("https://x") "a<br>b</a>"},
      {"[a](https://x) [b](https://y)", LINK("https://x") "a</a> " LINK("https://y") "b</a>"},
      // Bare addresses
      {"see https://x.org/a.", "see " LINK("https://x.org/a.") "https://x.org/a.</a>"},
      {"(http://x.org/a?b=1&c=2)", "(" LINK("http://x.org/a?b=1&amp;c=2)") "http://x.org/a?b=1&amp;c=2)</a>"},
      {"https://", "https://"},
      {"https:// x", "https:// x"},
      {"# https://x", "<h1>" LINK("https://x") "https://x</a></h1>"},
      {"https://x\"y", LINK("https://x&quot;y") "https://x&quot;y</a>"},
      {"[https://a](https://a)", LINK("https://a") "https://a</a>"},
      {"[see https://b](https://a)", LINK("https://a") "see " LINK("https://b") "https://b</a></a>"},
      {"https://a[x](https://b)", LINK("https://a") "https://a</a>" LINK("https://b") "x</a>"},
      {"**https://x**", "<em></em>" LINK("https://x**") "https://x**</a>"},
      // Link addresses stay out of the emphasis, strike and spoiler passes.
      {"https://a/b_c_d", LINK("https://a/b_c_d") "https://a/b_c_d</a>"},
      {"[a_b_c](https://x)", LINK("https://x") "a<em>b</em>c</a>"},
      {"[x](https://a/b_c_d)", LINK("https://a/b_c_d") "x</a>"},
      {"[x](https://a/**b**) **c**", LINK("https://a/**b**") "x</a> <strong>c</strong>"},
      {"_see https://a/b_c x_", "<em>see " LINK("https://a/b_c") "https://a/b_c</a> x</em>"},
      {"https://a/~~b~~||c||", LINK("https://a/~~b~~||c||") "https://a/~~b~~||c||</a>"},
      {"[x](https://a/https://b)", LINK("https://a/https://b") "x</a>"},
      {"- [x](https://a_b_c)", "<ul><li>" LINK("https://a_b_c") "x</a></li></ul>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(markdown_to_html(c.input), c.expected);
  }
}

// A bare address keeps the markers at its end; only a final "||" that closes a
// spoiler opened before the address on its line is left to the spoiler.
TEST(MarkdownToHtml, BareAddressKeepsItsLastCharacter) {
  const Case cases[] = {
      {"https://a/**b** c", LINK("https://a/**b**") "https://a/**b**</a> c"},
      {"https://x.org/wiki/Foo_", LINK("https://x.org/wiki/Foo_") "https://x.org/wiki/Foo_</a>"},
      {"https://x.org/~user~", LINK("https://x.org/~user~") "https://x.org/~user~</a>"},
      {"https://x.org/a~~", LINK("https://x.org/a~~") "https://x.org/a~~</a>"},
      {"https://a/b|", LINK("https://a/b|") "https://a/b|</a>"},
      {"https://a/b||", LINK("https://a/b||") "https://a/b||</a>"},
      {"_see https://x/a_b_", "_see " LINK("https://x/a_b_") "https://x/a_b_</a>"},
      {"*https://x/a* b", "*" LINK("https://x/a*") "https://x/a*</a> b"},
      {"https://x/a_ _b_", LINK("https://x/a_") "https://x/a_</a> <em>b</em>"},
      // A spoiler's closing "||" right after an address.
      {"||https://a/b||", "<span class=\"spoiler\">" LINK("https://a/b") "https://a/b</a></span>"},
      {"||see https://a/b|| now", "<span class=\"spoiler\">see " LINK("https://a/b") "https://a/b</a></span> now"},
      {"**||https://a/b||** x", "<em></em>||" LINK("https://a/b||**") "https://a/b||**</a> x"},
      {"||https://a/b||||", "<span class=\"spoiler\">" LINK("https://a/b||") "https://a/b||</a></span>"},
      // A "||" that would open a spoiler, or that has no partner, stays in the address.
      {"https://a/b|| c||", LINK("https://a/b||") "https://a/b||</a> c||"},
      {"||a|| https://x/y||", "<span class=\"spoiler\">a</span> " LINK("https://x/y||") "https://x/y||</a>"},
      {"||a\nhttps://x/y||", "||a<br>" LINK("https://x/y||") "https://x/y||</a>"},
      {"||https://||", "||" LINK("https://||") "https://||</a>"},
      // Inside a bracket link's text the same rules hold.
      {"[see https://b_](https://a)", LINK("https://a") "see " LINK("https://b_") "https://b_</a></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(markdown_to_html(c.input), c.expected);
  }
}

TEST(MarkdownToHtml, NeverHoldsALineFeed) {
  const std::string html = markdown_to_html("[a](https://x\ny)\n- b\n\n> c\r\n");
  EXPECT_EQ(html.find('\n'), std::string::npos);
  EXPECT_EQ(html, LINK("https://x<br>y") "a</a><ul><li>b</li></ul><blockquote>c</blockquote>");
}

TEST(MarkdownToHtml, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(markdown_to_html("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(MarkdownToHtml, ManyOpenBracketsStayText) {
  const std::string input = std::string(5000, '[') + "](http" + std::string(5000, '(');
  EXPECT_EQ(markdown_to_html(input), input);
}

TEST(ChangelogModalLinks, InAppLinks) {
  const Case cases[] = {
      {"Open [mods folder](modal:mods) now",
       "Open <a href=\"#\" class=\"changelog-modal-link\" data-modal=\"mods\">mods folder</a> now"},
      {"[x](modal:)", "[x](modal:)"},
      {"[x](modal:a.b)", "[x](modal:a.b)"},
      {"[](modal:a)", "[](modal:a)"},
      {"[x](modal:a b)", "[x](modal:a b)"},
      {"[[x](modal:a-b_1)", "<a href=\"#\" class=\"changelog-modal-link\" data-modal=\"a-b_1\">[x</a>"},
      {"[**b**](modal:Z9)", "<a href=\"#\" class=\"changelog-modal-link\" data-modal=\"Z9\"><strong>b</strong></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(changelog_modal_links(markdown_to_html(c.input)), c.expected);
  }
}

TEST(MarkdownToPlainText, MarkersVanish) {
  const Case cases[] = {
      {"## News\n**Important:** [site](any target) and ||hidden||\n> quoted", "News\nImportant: site and hidden\nquoted"},
      {"  # x  ", "# x"},
      {"#\n\nx", "x"},
      {"### a", "a"},
      {"[a]()", "[a]()"},
      {"[](x)", "[](x)"},
      {"a_b_c ~~d~~", "abc d"},
      {"<b>&amp;</b>", "<b>&amp;</b>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(markdown_to_plain_text(c.input), c.expected);
  }
}

TEST(ReplaceAtWordStart, OnlyRemoves) {
  const Case cases[] = {
      {"# a\n#b", "a\n#b"},
      {"#x", "#x"},
      {"# x", "x"},
      {"a # x", "a # x"},
      {"x\r# y", "x\ry"},
      {"x\xE2\x80\xA8# y", "x\xE2\x80\xA8y"},
      {"#\xC2\xA0y", "y"},
      {"#", "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(replace_at_word_start(c.input, "#"), c.expected);
  }
}

TEST(ReplaceDelimited, PairsOnOneLine) {
  EXPECT_EQ(replace_delimited("**a**b**", "**", "[", "]"), "[a]b**");
  EXPECT_EQ(replace_delimited("**a\n**", "**", "[", "]"), "**a\n**");
  EXPECT_EQ(replace_delimited("****", "**", "[", "]"), "[]");
  EXPECT_EQ(replace_delimited("***", "**", "[", "]"), "***");
  EXPECT_EQ(replace_delimited("ббб", "б", "<", ">"), "<>б");
  EXPECT_EQ(replace_delimited("abc", "", "<", ">"), "abc");
}

TEST(TextSpace, SetAndTrim) {
  EXPECT_TRUE(is_text_space(0xFEFF));
  EXPECT_TRUE(is_text_space(0x0B));
  EXPECT_FALSE(is_text_space(0x85));
  EXPECT_FALSE(is_text_space(0x200B));
  EXPECT_EQ(trim_text("\xEF\xBB\xBF\t a b\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim_text("\xC2\x85x\xC2\x85"), "\xC2\x85x\xC2\x85");
  EXPECT_EQ(trim_text_start("  a "), "a ");
  EXPECT_EQ(trim_text(" \xC2\xA0 "), "");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_logic::markdown
