/*
 * Tests the path of the Discord news feed from HTTP answer to display record. The NewsTest cases
 * set a reply on a test API, run fetch_news to its end on their own runtime and check both the
 * items and the log, because a failed fetch and an empty feed return the same empty vector. The
 * remaining tests call read_news, news_title, format_news_date and the attachment classes
 * directly, mostly from tables of inputs and expected results. The time zone is state of the whole
 * process, so date checks set it through ZoneScope first.
 */
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <limits>

#include "api_stand.hpp"
#include "core_stand.hpp"
#include "qh_core/content.hpp"
#include "qh_core/core_state.hpp"
#include "qh_rt/runtime.hpp"

namespace qh_core::content {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;

// Start of the log line for a failed fetch. Counting it is how the tests tell a failure from a
// feed without posts.
constexpr std::string_view kErrorLine = "[ERROR] [IPC] Error fetching Discord news: ";

// The search resumes one character after the last hit, not after its end, so overlapping matches
// would count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the rest of a test in the named time zone and restores the old one after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The value is copied into m_old before setenv runs, since changing the environment may
    // invalidate the text that getenv points to.
    if (const char* old = ::getenv("TZ")) m_old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one are different settings, so a variable that did not exist is
    // removed again, not set to "". The closing tzset is needed because the C library keeps the
    // zone it read last until it is told to read TZ again.
    if (m_old) {
      ::setenv("TZ", m_old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the zone a second time, at the end of its own life, and could undo a zone
  // set in between.
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  // Empty when TZ was not set at construction; the destructor chooses between setenv and unsetenv
  // by this.
  std::optional<std::string> m_old;
};

// The stand-in launcher API on a runtime of the test's own.
class NewsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a stand
  // that reported an error.
  void SetUp() override { ASSERT_TRUE(m_stand.error().empty()) << m_stand.error(); }

  // Has to be called before fetch(); the table tests call it anew for each row.
  void answer(Reply reply) { m_stand.answer(std::move(reply)); }
  // Blocks until the asynchronous fetch has finished, so the checks that follow see the final
  // items and a complete log.
  std::vector<NewsItem> fetch() { return m_rt.block_on(fetch_news(m_stand.api())); }

  // Declared before m_stand and therefore destroyed after it: the runtime outlives the stand.
  qh_rt::Runtime m_rt;
  // Starts with a valid empty feed until a test puts its own reply in place.
  test::ApiStand m_stand{Reply::text(200, R"({"news":[]})")};
};

// The first post exercises the conversions, the second the fallbacks for empty or null fields, the
// third a post with nothing but an id. Unknown keys, even a nested "news" or "id", must not
// disturb the known ones.
TEST_F(NewsTest, PostsBecomeDisplayRecords) {
  // 1709251200000 is midnight UTC on 1 March 2024, so in a zone west of UTC the expected date
  // would be 29 February.
  ZoneScope utc("UTC");
  answer(Reply::text(200, R"({"extra":{"news":1},"news":[
    {"id":"p1","content":"@everyone\n\nBig update\nmore","author":"Ann","authorAvatar":"https://a/x.png",
     "timestamp":1709251200000,"channelId":"c","unknown":[1,{"id":null}],
     "attachments":[{"url":"u1","filename":"shot.PNG","size":-1},
                    {"url":"u2","filename":"clip","contentType":"video/mp4","size":42,"width":1,"height":null},
                    {"url":"u3","filename":"v.mp4","isVideo":true,"contentType":"image/png"}],
     "videos":[{"url":"v1","filename":"a.mp4","video":false,"width":3},{"url":"v2"}]},
    {"id":"","content":null,"timestamp":null,"attachments":null,"videos":null},
    {"id":"p3"}]})"));
  test::LogCapture log;
  const auto items = fetch();
  ASSERT_EQ(items.size(), 3u);
  // The title skips the mention and the blank line, while the content keeps them. Of the
  // attachments, u1 is listed as image and as file, with its size -1 raised to 0; u2 is a file
  // only, despite its video type, as its video flag is not set. The flagged u3 appears nowhere,
  // not even among the videos, which come from the "videos" list alone. There v1 stays although
  // its own flag is false.
  EXPECT_EQ(items[0], (NewsItem{"p1",
                                "Big update",
                                "1 марта 2024 г.",
                                "@everyone\n\nBig update\nmore",
                                {"u1"},
                                {{"v1", "v1", "a.mp4"}, {"v2", "v2", std::nullopt}},
                                {{"u1", "shot.PNG", 0}, {"u2", "clip", 42}},
                                "Ann",
                                "https://a/x.png",
                                1709251200000}));
  // An empty id is replaced by the zero-based position, "1" for the second post, but the fallback
  // title counts from one and says 2. A null timestamp becomes 0, which gives the 1970 date.
  EXPECT_EQ(items[1], (NewsItem{"1", "Новость 2", "1 января 1970 г.", "", {}, {}, {}, std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(items[2].id, "p3");
  EXPECT_EQ(items[2].title, "Новость 3");
  EXPECT_EQ(count(log.text(), kErrorLine), 0u);
  // Comparing the whole list also proves that one fetch makes exactly one request.
  EXPECT_EQ(m_stand.targets(), std::vector<std::string>{"/api/news"});
}

// Covers the overload that takes the shared core state and finds the API in it, instead of being
// handed the API.
TEST_F(NewsTest, CommandUsesTheCoreState) {
  auto state = std::make_shared<CoreState>();
  state->api = m_stand.api();
  answer(Reply::text(200, R"({"news":[{"id":"a","content":"Hi"}]})"));
  const auto items = m_rt.block_on(fetch_news(state));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Hi");
  // Empties the state's API while the fixture's runtime and stand still exist.
  state->api = {};
}

// A missing list, a null list and an empty list all mean no posts, and white space around the JSON
// is allowed. The log has to be checked as well, because the empty result alone would also fit a
// failure.
TEST_F(NewsTest, EmptyFeedsAreNoFailure) {
  test::LogCapture log;
  for (const char* body : {R"({"news":[]})", R"({})", R"({"news":null})", " {\"news\" : [ ] }\r\n\t"}) {
    SCOPED_TRACE(body);
    answer(Reply::text(200, body));
    EXPECT_TRUE(fetch().empty());
  }
  EXPECT_EQ(count(log.text(), kErrorLine), 0u);
}

TEST_F(NewsTest, EveryRejectionFailsTheWholeFetchWithOneErrorLine) {
  // Placed before the broken post in several rows, to show that posts already read are dropped too
  // and no partial list is returned.
  const std::string good = R"({"id":"ok","content":"fine"})";
  // An empty body marks the row that gets status 503 instead of a 200 answer. The ending is
  // matched as the beginning of the message, so a row may stop early: the two rows with broken
  // JSON text name only the error kind, and the others leave out the line and column.
  const struct {
    const char* name;
    std::string body;
    const char* ending;  // what the log line carries after the prefix
  } cases[] = {
      {"not JSON", "<html>", "Network error: "},
      {"trailing text", R"({"news":[]} x)", "Network error: "},
      {"top level an array", R"([[]])", "Network error: invalid type: sequence, expected struct NewsResponse"},
      {"top level null", "null", "Network error: invalid type: null, expected struct NewsResponse"},
      {"news an object", R"({"news":{}})", "Network error: invalid type: map, expected a sequence"},
      {"a post a string", R"({"news":[)" + good + R"(,"x"]})", "Network error: invalid type: string \"x\", expected struct NewsDto"},
      {"a post null", R"({"news":[null]})", "Network error: invalid type: null, expected struct NewsDto"},
      {"id null", R"({"news":[)" + good + R"(,{"id":null}]})", "Network error: invalid type: null, expected a string"},
      {"id a number", R"({"news":[{"id":7}]})", "Network error: invalid type: integer `7`, expected a string"},
      {"content a number", R"({"news":[{"content":1}]})", "Network error: invalid type: integer `1`, expected a string"},
      {"timestamp a text", R"({"news":[{"timestamp":"1"}]})", "Network error: invalid type: string \"1\", expected i64"},
      {"timestamp 1.0", R"({"news":[)" + good + R"(,{"timestamp":1.0}]})",
       "Network error: invalid type: floating point `1.0`, expected i64"},
      {"timestamp above i64", R"({"news":[{"timestamp":9223372036854775808}]})",
       "Network error: invalid value: integer `9223372036854775808`, expected i64"},
      {"duplicate key in a post", R"({"news":[{"id":"a","id":"b"}]})", "Network error: duplicate field `id`"},
      {"duplicate news", R"({"news":[],"news":[]})", "Network error: duplicate field `news`"},
      {"attachments an object", R"({"news":[{"attachments":{}}]})", "Network error: invalid type: map, expected a sequence"},
      {"attachment a number", R"({"news":[{"attachments":[1]}]})",
       "Network error: invalid type: integer `1`, expected struct NewsAttachment"},
      {"video element null", R"({"news":[{"videos":[null]}]})",
       "Network error: invalid type: null, expected struct NewsAttachment"},
      {"url null", R"({"news":[{"attachments":[{"url":null}]}]})", "Network error: invalid type: null, expected a string"},
      {"width 3000000000", R"({"news":[)" + good + R"(,{"attachments":[{"url":"u","width":3000000000}]}]})",
       "Network error: invalid value: integer `3000000000`, expected i32"},
      {"height below i32", R"({"news":[{"videos":[{"url":"u","height":-2147483649}]}]})",
       "Network error: invalid value: integer `-2147483649`, expected i32"},
      {"width 1.5", R"({"news":[{"attachments":[{"url":"u","width":1.5}]}]})",
       "Network error: invalid type: floating point `1.5`, expected i32"},
      {"size a text", R"({"news":[{"attachments":[{"url":"u","size":"1"}]}]})",
       "Network error: invalid type: string \"1\", expected i64"},
      {"video a number", R"({"news":[{"attachments":[{"url":"u","video":1}]}]})",
       "Network error: invalid type: integer `1`, expected a boolean"},
      {"video and isVideo", R"({"news":[{"attachments":[{"url":"u","video":false,"isVideo":true}]}]})",
       "Network error: duplicate field `isVideo`"},
      {"status 503", "", "API request failed: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each row keeps the count at one; a capture shared by the loop would add
    // up the errors of earlier rows.
    test::LogCapture log;
    answer(c.body.empty() ? Reply::text(503, "down") : Reply::text(200, c.body));
    EXPECT_TRUE(fetch().empty());
    const std::string text = log.text();
    EXPECT_EQ(count(text, kErrorLine), 1u) << text;
    // Prefix and ending are joined before the search, so they must stand next to each other in the
    // log, not just both occur somewhere.
    EXPECT_NE(text.find(std::string(kErrorLine) + c.ending), std::string::npos) << text;
  }
}

// The head comes at once, the body a few bytes a tenth of a second: each piece is
// well inside the chunk time-out, but the whole request has a deadline.
TEST_F(NewsTest, ABodyStillComingAtTheDeadlineIsATimeOut) {
  // The body is a valid feed with one post. Without the deadline the fetch would return that post,
  // so an empty result can only come from a failure.
  Reply reply = Reply::text(200, R"({"news":[{"id":"a","content":"Hi"}]})");
  reply.trickle_bytes = 4;
  reply.trickle_interval = 100ms;  // the 37 bytes take at least 0.9 s
  answer(reply);
  test::LogCapture log;
  // The second argument is the limit for the whole request, and the expected message repeats it as
  // "300ms".
  EXPECT_TRUE(m_rt.block_on(fetch_news(m_stand.api(), 300ms)).empty());
  const std::string text = log.text();
  EXPECT_EQ(count(text, kErrorLine), 1u) << text;
  EXPECT_NE(text.find(std::string(kErrorLine) + "Request timeout: Request timeout after 300ms"), std::string::npos) << text;
}

// Counterpart to the rejected numbers: the outermost values of i64 and i32 still pass. A null
// isVideo reads as false and a null filename as absent.
TEST(NewsReader, AcceptedLimitsAndNulls) {
  const auto read = read_news(R"({"news":[{"id":"a","timestamp":-9223372036854775808,"attachments":[
      {"url":"u","size":9223372036854775807,"width":2147483647,"height":-2147483648,"isVideo":null,"filename":null}]}]})");
  // Fatal checks come before each access here, because reading the value of a failed result, the
  // first of no posts or an absent list would be undefined behaviour.
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->news.size(), 1u);
  EXPECT_EQ(read->news[0].timestamp, std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(read->news[0].attachments);
  EXPECT_EQ((*read->news[0].attachments)[0],
            (NewsAttachment{"u", std::nullopt, std::numeric_limits<std::int64_t>::max(), std::nullopt,
                            std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), false}));
  // A key that is not there leaves the list absent, which the reader keeps apart from an empty
  // list.
  EXPECT_FALSE(read->news[0].videos);
}

// The read answer in one line: each post as id|content|author|avatar|timestamp|channel
// followed by its attachments and videos, "-" for an absent text or list.
std::string shown(const NewsResponse& response) {
  const auto text = [](const std::optional<std::string>& t) { return t ? *t : std::string("-"); };
  const auto number = [](const std::optional<std::int32_t>& n) { return n ? std::to_string(*n) : std::string("-"); };
  // An absent list gives "-" and an empty one "[]", so the expected strings can tell the two
  // apart.
  const auto list = [&](const std::optional<std::vector<NewsAttachment>>& items) {
    if (!items) return std::string("-");
    std::string out = "[";
    for (const NewsAttachment& a : *items) {
      // The url has no "-" form, since it is a plain string: a missing one leaves nothing before
      // the first comma, as in "[,-,0,". The flag is written as v when set and f when not.
      out += a.url + "," + text(a.filename) + "," + std::to_string(a.size) + "," + text(a.content_type) + "," +
             number(a.width) + "," + number(a.height) + "," + (a.video ? "v" : "f") + ";";
    }
    return out + "]";
  };
  std::string out;
  // A response without posts gives an empty string, which is why the first three rows of the table
  // below expect "".
  for (const NewsDto& p : response.news) {
    out += "{" + p.id + "|" + text(p.content) + "|" + text(p.author) + "|" + text(p.author_avatar) + "|" +
           std::to_string(p.timestamp) + "|" + text(p.channel_id) + "|" + list(p.attachments) + "|" + list(p.videos) + "}";
  }
  return out;
}

// Every input with what reading it gives: the answer as shown() writes it, else the
// whole message.
TEST(NewsReader, WhatEachInputGives) {
  // Positions count from 1. A wrong scalar is reported at its last character, a wrong object or
  // array at its opening bracket: in {"news":"x"} the text ends at column 11, in {"news":{}} the
  // brace stands at column 9. A duplicate is reported at the closing quote of the second key. As
  // video and isVideo fill the same field, having both is a duplicate, named after whichever comes
  // second. The form of a number counts, not its value: 1e3 is whole but still a floating point.
  const struct {
    const char* body;
    const char* gives;
  } cases[] = {
      {R"({})", ""},
      {R"({"news":null})", ""},
      {R"({"news":[]})", ""},
      {R"({"news":[{"id":"a","content":"c","author":"w","authorAvatar":"i","timestamp":-5,"channelId":"ch","attachments":[{"url":"u","filename":"f","size":3,"contentType":"t","width":1,"height":2,"video":true}],"videos":[{"url":"v","isVideo":false}]}]})", "{a|c|w|i|-5|ch|[u,f,3,t,1,2,v;]|[v,-,0,-,-,-,f;]}"},
      {R"({"news":[{"id":"a","content":null,"author":null,"authorAvatar":null,"timestamp":null,"channelId":null,"attachments":null,"videos":null}]})", "{a|-|-|-|0|-|-|-}"},
      {R"({"news":[{"attachments":[{"url":"u","filename":null,"size":null,"contentType":null,"width":null,"height":null,"video":null}]}]})", "{|-|-|-|0|-|[u,-,0,-,-,-,f;]|-}"},
      {R"({"news":[{"attachments":[{"url":"u","isVideo":true}]}]})", "{|-|-|-|0|-|[u,-,0,-,-,-,v;]|-}"},
      {R"({"x":{"news":1},"news":[{"y":[{"id":1}],"attachments":[{"z":{"url":null},"url":"u"}]}],"w":null})", "{|-|-|-|0|-|[u,-,0,-,-,-,f;]|-}"},
      {R"({"news":[{"attachments":[]},{"videos":[]}]})", "{|-|-|-|0|-|[]|-}{|-|-|-|0|-|-|[]}"},
      {R"([])", "invalid type: sequence, expected struct NewsResponse at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct NewsResponse at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct NewsResponse at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct NewsResponse at line 1 column 1"},
      {R"({"news":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"news":1})", "invalid type: integer `1`, expected a sequence at line 1 column 9"},
      {R"({"news":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
      {R"({"news":[],"news":[]})", "duplicate field `news` at line 1 column 17"},
      {R"({"news":[null]})", "invalid type: null, expected struct NewsDto at line 1 column 13"},
      {R"({"news":[[]]})", "invalid type: sequence, expected struct NewsDto at line 1 column 10"},
      {R"({"news":[1.5]})", "invalid type: floating point `1.5`, expected struct NewsDto at line 1 column 12"},
      {R"({"news":[{"id":null}]})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"news":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 23"},
      {R"({"news":[{"content":{}}]})", "invalid type: map, expected a string at line 1 column 21"},
      {R"({"news":[{"timestamp":"1"}]})", "invalid type: string \"1\", expected i64 at line 1 column 25"},
      {R"({"news":[{"timestamp":9223372036854775808}]})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41"},
      {R"({"news":[{"timestamp":-9223372036854775808}]})", "{|-|-|-|-9223372036854775808|-|-|-}"},
      {R"({"news":[{"timestamp":1e3}]})", "invalid type: floating point `1e3`, expected i64 at line 1 column 25"},
      {R"({"news":[{"timestamp":[]}]})", "invalid type: sequence, expected i64 at line 1 column 23"},
      {R"({"news":[{"attachments":{}}]})", "invalid type: map, expected a sequence at line 1 column 25"},
      {R"({"news":[{"videos":"x"}]})", "invalid type: string \"x\", expected a sequence at line 1 column 22"},
      {R"({"news":[{"attachments":[null]}]})", "invalid type: null, expected struct NewsAttachment at line 1 column 29"},
      {R"({"news":[{"videos":[[]]}]})", "invalid type: sequence, expected struct NewsAttachment at line 1 column 21"},
      {R"({"news":[{"attachments":[{"url":null}]}]})", "invalid type: null, expected a string at line 1 column 36"},
      {R"({"news":[{"attachments":[{"size":18446744073709551615}]}]})", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 53"},
      {R"({"news":[{"attachments":[{"width":2147483648}]}]})", "invalid value: integer `2147483648`, expected i32 at line 1 column 44"},
      {R"({"news":[{"attachments":[{"height":-2147483649}]}]})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 46"},
      {R"({"news":[{"attachments":[{"width":18446744073709551615}]}]})", "invalid value: integer `18446744073709551615`, expected i32 at line 1 column 54"},
      {R"({"news":[{"attachments":[{"width":2147483647,"height":-2147483648}]}]})", "{|-|-|-|0|-|[,-,0,-,2147483647,-2147483648,f;]|-}"},
      {R"({"news":[{"attachments":[{"width":"1"}]}]})", "invalid type: string \"1\", expected i32 at line 1 column 37"},
      {R"({"news":[{"attachments":[{"height":{}}]}]})", "invalid type: map, expected i32 at line 1 column 36"},
      {R"({"news":[{"attachments":[{"video":1}]}]})", "invalid type: integer `1`, expected a boolean at line 1 column 35"},
      {R"({"news":[{"attachments":[{"video":false,"isVideo":true}]}]})", "duplicate field `isVideo` at line 1 column 49"},
      {R"({"news":[{"attachments":[{"isVideo":true,"video":false}]}]})", "duplicate field `video` at line 1 column 48"},
      {R"({"news":[{"attachments":[{"isVideo":true,"isVideo":true}]}]})", "duplicate field `isVideo` at line 1 column 50"},
      {R"({"news":[{"attachments":[{"url":"a","url":"b"}]}]})", "duplicate field `url` at line 1 column 41"},
      {R"({"news":[{"attachments":[{"isVideo":"yes"}]}]})", "invalid type: string \"yes\", expected a boolean at line 1 column 41"},
      {R"({"news":[]} x)", "trailing characters at line 1 column 13"},
      {"{\n \"news\": [\n  {\"id\": 7}]}", "invalid type: integer `7`, expected a string at line 3 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = read_news(c.body);
    // Success and failure share one expected string, so a row fails too when an input is accepted
    // that should be rejected, or the reverse.
    EXPECT_EQ(r ? shown(*r) : r.error().message(), c.gives);
  }
}

// The title is the first line that is neither blank nor just an @everyone mention, whatever its
// case and with or without spoiler bars. The chosen line is not trimmed, so leading spaces and a
// carriage return stay. If no line is left, the title is "Новость" with the zero-based position
// plus one.
TEST(NewsTitle, FirstMeaningfulLine) {
  const std::string long_line(150, 'a');
  // The limit of 100 counts UTF-16 units, of which this emoji takes two. After 99 letters it would
  // fill units 100 and 101, so it is left out whole and the title ends at 99. After 98 letters it
  // fills units 99 and 100 and stays.
  const std::string emoji_at_100 = std::string(99, 'b') + "\U0001F600" + "tail";
  const struct {
    const char* name;
    std::string content;
    std::size_t position;
    std::string title;
  } cases[] = {
      {"mention, blank line, text", "@everyone\n\nHello world", 0, "Hello world"},
      {"spoiler mention in capitals", "  ||@EVERYONE||  \nNews", 0, "News"},
      {"mention with tabs and NBSP", "\t@Everyone\u00A0\nNews", 0, "News"},
      {"other mention is a title", "@here\nNews", 0, "@here"},
      {"mention followed by a word", "@everyone look\nNews", 0, "@everyone look"},
      {"piece kept untrimmed, CR kept", " word\r\nsecond", 0, " word\r"},
      {"white space only lines", " \t\r\n\u3000\u2028\nx", 0, "x"},
      {"150 characters", long_line, 0, std::string(100, 'a')},
      {"emoji across unit 100", emoji_at_100, 0, std::string(99, 'b')},
      {"emoji ending at unit 100", std::string(98, 'c') + "\U0001F600x", 0, std::string(98, 'c') + "\U0001F600"},
      {"Cyrillic counts one unit each", std::string(20, ' ') + "Привет", 0, std::string(20, ' ') + "Привет"},
      {"empty", "", 2, "Новость 3"},
      {"only blanks and mentions", "\n @everyone \n||@everyone||\n   \n", 2, "Новость 3"},
      {"fifth post", "", 4, "Новость 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(news_title(c.content, c.position), c.title);
  }
}

// The day is the one on the calendar of the zone in TZ, so the same instant can give different
// dates. Values outside the years -262143 to 262142 give "Invalid Date", with both edges tested to
// the millisecond.
TEST(NewsDate, LocalCalendarDates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // 2024-02-29 21:30 UTC: 1 March 00:30 in Moscow (UTC+3).
  constexpr std::int64_t kMarchInMoscow = 1709242200000;
  // 2024-03-01 00:30 EST is 05:30 UTC.
  constexpr std::int64_t kMarchInNewYork = 1709271000000;
  // 262142-12-31 23:59:59.999 UTC and the millisecond after it.
  constexpr std::int64_t kLast = 8210266876799999;
  // -262143-01-01 00:00 UTC.
  constexpr std::int64_t kFirst = -8334601228800000;
  // The row with -1 needs rounding down to the day before; cutting toward zero would give 1
  // January 1970. Of the two summer rows the second is the telling one: 04:30 UTC is 00:30 on 1
  // July at UTC-4, but would be 23:30 on 30 June with the winter offset. The first falls on 30
  // June with either offset.
  const struct {
    const char* zone;
    std::int64_t millis;
    const char* date;
  } cases[] = {
      {"UTC", 0, "1 января 1970 г."},
      {"UTC", -1, "31 декабря 1969 г."},
      {"UTC", 1709251200000, "1 марта 2024 г."},
      {"UTC", kMarchInMoscow, "29 февраля 2024 г."},
      {"UTC", kMax, "Invalid Date"},
      {"UTC", kMin, "Invalid Date"},
      {"UTC", kLast, "31 декабря 262142 г."},
      {"UTC", kLast + 1, "Invalid Date"},
      {"UTC", kFirst, "1 января -262143 г."},
      {"UTC", kFirst - 1, "Invalid Date"},
      {"Europe/Moscow", 0, "1 января 1970 г."},
      {"Europe/Moscow", kMarchInMoscow, "1 марта 2024 г."},
      {"Europe/Moscow", 1733003600000, "1 декабря 2024 г."},  // 2024-11-30 21:53 UTC
      {"Europe/Moscow", kMax, "Invalid Date"},
      {"America/New_York", 0, "31 декабря 1969 г."},
      {"America/New_York", kMarchInNewYork, "1 марта 2024 г."},
      {"America/New_York", kMarchInNewYork - 3600000, "29 февраля 2024 г."},
      // Summer time: 2024-07-01 03:30 UTC is 30 June 23:30 EDT (UTC-4), 22:30 in winter time.
      {"America/New_York", 1719804600000, "30 июня 2024 г."},
      {"America/New_York", 1719804600000 + 3600000, "1 июля 2024 г."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.millis));
    // Lives for one row only, so the former zone is back before the next row sets its own. It has
    // to exist before format_news_date is called.
    ZoneScope zone(c.zone);
    EXPECT_EQ(format_news_date(c.millis), c.date);
  }
}

// Image and file are not opposites: a picture is usually both, and an attachment with the video
// flag is neither, even with a .png name, an image type and dimensions. The name's extension
// matches in any case, while the content type "IMAGE/PNG" in capitals does not count. An .mp4 name
// rules out file but not image.
TEST(NewsAttachments, Classes) {
  // Sets both dimensions or neither, because the pair together is enough to make an attachment
  // without name and type an image.
  const auto with = [](std::optional<std::string> name, std::optional<std::string> type, bool sized = false,
                       bool video = false) {
    NewsAttachment a{"u", std::move(name), 0, std::move(type), std::nullopt, std::nullopt, video};
    if (sized) {
      a.width = 640;
      a.height = 480;
    }
    return a;
  };
  const struct {
    const char* name;
    NewsAttachment attachment;
    bool image;
    bool file;
  } cases[] = {
      {".PNG in capitals, no type", with("SHOT.PNG", std::nullopt), true, true},
      {".jpeg", with("a.jpeg", "application/octet-stream"), true, true},
      {".svg", with("a.svg", std::nullopt), true, true},
      {"IMAGE/PNG in capitals, no extension", with("shot", "IMAGE/PNG"), false, true},
      {"image type, .mp4 name", with("clip.mp4", "image/gif"), true, false},
      {"dimensions only", with(std::nullopt, std::nullopt, true), true, true},
      {"one dimension", [&] {
         // A width without a height must not count as dimensions, and the helper cannot produce
         // that, so it is set by hand.
         auto a = with(std::nullopt, std::nullopt);
         a.width = 1;
         return a;
       }(), false, true},
      {"plain file", with("notes.txt", "text/plain"), false, true},
      {"png. is no extension", with("a.png.zip", std::nullopt), false, true},
      {"video flag", with("a.png", "image/png", true, true), false, false},
      {"video flag, no type", with("a.zip", std::nullopt, false, true), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.attachment.is_image(), c.image);
    EXPECT_EQ(c.attachment.is_file(), c.file);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core::content
