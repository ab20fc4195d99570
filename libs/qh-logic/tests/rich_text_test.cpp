#include "qh_logic/markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace qh_logic::markdown {
namespace QH_TEST_FILE {
namespace {

// A compact, complete description of blocks: every field of every run shows.
//   run:   'text' then +b +i +s, +sp<id>, +u<id>=href or +m<id>=name, ^B ^L ^S
//   P[line / line]  H2[runs]  Q[runs]  L[item; item]  item: runs{children}
std::string describe_run(const RichRun& r) {
  std::string out = "'";
  for (const char c : r.text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  out += "'";
  if (r.bold) out += "+b";
  if (r.italic) out += "+i";
  if (r.strike) out += "+s";
  if (r.spoiler != (r.spoiler_id != 0)) out += "!spoiler-flag";
  if (r.spoiler_id != 0) out += "+sp" + std::to_string(r.spoiler_id);
  if (r.link) {
    out += r.link->kind == RunLink::Kind::Url ? "+u" : "+m";
    out += std::to_string(r.link_id) + "=" + r.link->text;
  } else if (r.link_id != 0) {
    out += "!link-id";
  }
  static const char* const kMarks[] = {"", "^B", "^L", "^S"};
  out += kMarks[static_cast<int>(r.innermost)];
  return out;
}

std::string describe_runs(RichRuns runs) {
  std::string out;
  for (std::size_t k = 0; k < runs.size(); ++k) out += (k ? "," : "") + describe_run(runs[k]);
  return out;
}

std::string describe_items(RichListItems items) {
  std::string out;
  bool first = true;
  for (const RichListItem item : items) {
    out += (first ? "" : "; ") + describe_runs(item.runs());
    first = false;
    if (!item.children().empty()) out += "{" + describe_items(item.children()) + "}";
  }
  return out;
}

std::string describe(const RichText& blocks) {
  std::string out;
  for (const RichBlock block : blocks) {
    if (!out.empty()) out += " | ";
    switch (block.kind()) {
      case RichBlock::Kind::Heading:
        out += "H" + std::to_string(block.level()) + "[" + describe_runs(block.runs()) + "]";
        break;
      case RichBlock::Kind::Paragraph: {
        out += "P[";
        const RichLines lines = block.lines();
        for (std::size_t k = 0; k < lines.size(); ++k) out += (k ? " / " : "") + describe_runs(lines[k]);
        out += "]";
        break;
      }
      case RichBlock::Kind::List: out += "L[" + describe_items(block.items()) + "]"; break;
      case RichBlock::Kind::Quote: out += "Q[" + describe_runs(block.runs()) + "]"; break;
    }
  }
  return out;
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(MarkdownToRichText, Blocks) {
  const Case cases[] = {
      {"**a** b", "P['a'+b^B,' b']"},
      {"# T\ntext", "H1['T'] | P['text']"},
      {"- a\n  - b\n- c", "L['a'{'b'}; 'c']"},
      {"||x||", "P['x'+sp1^S]"},
      {"a\nb", "P['a' / 'b']"},
      {"a\n", "P['a' / ]"},
      {"> q\n> r", "Q['q'] | Q['r']"},
      {"  a   b  ", "P['a b']"},
      {"***a***", "P['a'+b+i^B]"},
      {"[x](https://x) [y](https://y)", "P['x'+u1=https://x^L,' ','y'+u2=https://y^L]"},
      {"****", "P[''+b^B]"},
      {"~~s~~ _i_", "P['s'+s,' ','i'+i]"},
      {"||a|| ||b||", "P['a'+sp1^S,' ','b'+sp2^S]"},
      {"**||a||**", "P[''+b^B,'a'+b+sp1^S]"},
      {"||**a**||", "P['a'+b+sp1^B]"},
      {"||||", "P[''+sp1^S]"},
      {"||https://a/b|| https://x/y_", "P[''+sp1^S,'https://a/b'+sp1+u1=https://a/b^L,' ','https://x/y_'+u2=https://x/y_^L]"},
      {"", ""},
      {"\n\n", "P[ / ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(markdown_to_rich_text(c.input)), c.expected);
  }
}

TEST(HtmlToRichText, ChangelogModalLink) {
  const auto blocks = html_to_rich_text(changelog_modal_links(markdown_to_html("Open [mods](modal:mods)")));
  EXPECT_EQ(describe(blocks), "P['Open ','mods'+m1=mods^L]");
}

TEST(HtmlToRichText, LenientReader) {
  const Case cases[] = {
      {"", ""},
      {"  \n\t ", ""},
      {"<!-- c --> <p> </p> <?x?> <div></div>", ""},
      {"<br>", "P[ / ]"},
      {"<blockquote>a<br>b</blockquote>", "Q['a','\\n','b']"},
      {"<a href=\"u\">a<strong>b</strong></a>", "P['a'+u1=u^L,'b'+b+u1=u^B]"},
      {"x <a href=\"u\"></a>", "P['x',''+u1=u^L]"},
      {"<p>x</p>", "P['x']"},
      {"a <b", "P['a']"},
      {"<li>a<li>b", "L['a'] | L['b']"},
      {"<strong>a<h1>b</h1>c</strong>", "P['a'+b^B] | H1['b'+b^B] | P['c'+b^B]"},
      {"&amp;lt;", "P['&lt;']"},
      {"&#65;&#x42;&#X43", "P['ABC']"},
      {"&#0;|&#xD800;|&#x110000;|&#99999999999;", "P['\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD']"},
      {"&#;&#x;&bogus;&AMP;&amp", "P['&#;&#x;&bogus;&AMP;&amp']"},
      {"a&nbsp;&nbsp;b &nbsp;", "P['a\xC2\xA0\xC2\xA0" "b \xC2\xA0']"},
      {"<ul> <li>a</li> b <li>c</li></ul>", "L['a','b'; 'c']"},
      {"<li>loose</li>", "L['loose']"},
      {"<h1>a<h2>b</h2>", "H1['a'] | H2['b']"},
      {"<a href=u>x<a href=v>y</a>", "P['x'+u1=u^L,'y'+u2=v^L]"},
      {"<STRONG CLASS=x>A</STRONG>", "P['A'+b^B]"},
      {"<strong><em>a</strong></em>", "P['a'+b+i^B]"},
      {"a\r\nb\rc", "P['a b c']"},
      {"<", "P['<']"},
      {"a</", "P['a</']"},
      {"a</>b</ x>c", "P['abc']"},
      {"<a href='x' href=\"y\" class=\"q changelog-modal-link\" data-modal=m>t</a>", "P['t'+m1=m^L]"},
      {"<a href=\"a&amp;b\">t</a>", "P['t'+u1=a&b^L]"},
      {"<a href=>t</a>", "P['t'+u1=^L]"},
      {"<span class=\"spoiler\"></span> x", "P[' x']"},
      {"<span>a</span>", "P['a']"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "L['a'{'b'}]"},
      {"<ul><li><span class=spoiler>a</span> b<h1><span>c</span></h1></li></ul>", "L['a'+sp1^S,' bc']"},
      {"<ul><ul><li>x</li></ul><li>y</li></ul>", "L['x'; 'y']"},
      {"<h1>a<ul><li>b</li><li>c</li></ul></h1>", "H1['abc']"},
      {"<li><h1>t</h1>x<ul><li>c</li></ul></li>", "L['tx'{'c'}]"},
      // A list at the top is written item by item: text and lists between items
      // still go to the item before them, line breaks and all.
      {"<ul><li><br><li>a<br>b</li>c<ul><li>d</li></ul>e<li>f</ul>g",
       "L['\\n'; 'a','\\n','b','c','e'{'d'}; 'f'] | P['g']"},
      {"<blockquote><a href=u>a</a></blockquote><a href=u>b</a>", "Q['a'+u1=u^L] | P['b'+u2=u^L]"},
      {"<a href=u><blockquote>a</blockquote>b</a>", "P[''+u1=u^L] | Q['a'+u2=u^L] | P['b'+u1=u^L]"},
      {"<span class=\"spoiler\"></span><strong>x</strong>", "P['x'+b^B]"},
      {"x <span class=spoiler></span> ", "P['x ',''+sp1^S]"},
      // A spoiler whose only text is collapsed away still counts as showing text.
      {"a <span class=spoiler> </span>", "P['a',''+sp1^S]"},
      {"a <span class=spoiler> </span>b <span class=spoiler></span>", "P['a ','b ',''+sp2^S]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(html_to_rich_text(std::string_view(c.input, std::char_traits<char>::length(c.input)))),
              c.expected);
  }
  EXPECT_EQ(describe(html_to_rich_text(std::string_view("a\0b", 3))), "P['a\xEF\xBF\xBD" "b']");
}

// Every item of a nested list (and of a sublist), depth first: what a recursive walk gives.
TEST(RichListItems, DepthFirstIsTheRecursiveOrder) {
  const auto recursive = [](RichListItems items) {
    std::vector<std::string> out;
    const auto walk = [&out](const auto& self, RichListItems level) -> void {
      for (const RichListItem item : level) {
        out.push_back(describe_runs(item.runs()));
        self(self, item.children());
      }
    };
    walk(walk, items);
    return out;
  };
  const char* cases[] = {
      "<ul><li>a<ul><li>b<ul><li>c</li></ul></li><li>d</li></ul></li><li>e<ol><li>f</li></ol></li><li>g</li></ul>",
      "<ul><li>only</li></ul>",
      "<ul><li>1<ul><li>1.1</li><li>1.2<ul><li>1.2.1</li></ul></li></ul></li><li>2</li></ul>",
  };
  for (const char* html : cases) {
    SCOPED_TRACE(html);
    const auto blocks = html_to_rich_text(html);
    ASSERT_EQ(blocks.size(), 1u);
    for (RichListItems items = blocks[0].items(); !items.empty(); items = (*items.begin()).children()) {
      std::vector<std::string> flat;
      items.for_each_depth_first([&](const RichListItem item) { flat.push_back(describe_runs(item.runs())); });
      EXPECT_EQ(flat, recursive(items));
    }
  }
  std::vector<std::string> first;
  html_to_rich_text(cases[0])[0].items().for_each_depth_first(
      [&](const RichListItem item) { first.push_back(describe_runs(item.runs())); });
  EXPECT_EQ(first, (std::vector<std::string>{"'a'", "'b'", "'c'", "'d'", "'e'", "'f'", "'g'"}));
}

TEST(HtmlToRichText, DeepNestingUsesNoDeepRecursion) {
  std::string html;
  for (int k = 0; k < 60000; ++k) html += "<ul><li>x";
  const auto blocks = html_to_rich_text(html);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].kind(), RichBlock::Kind::List);
  std::size_t depth = 0;
  for (RichListItems items = blocks[0].items(); !items.empty(); items = (*items.begin()).children()) {
    ++depth;
    EXPECT_EQ(items.size(), 1u);
    if (depth > 60000) break;
  }
  EXPECT_EQ(depth, 60000u);

  std::string spans;
  for (int k = 0; k < 60000; ++k) spans += "<span class=spoiler><strong>y";
  EXPECT_EQ(html_to_rich_text(spans).size(), 1u);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_logic::markdown
