#include "qh_addons/addon_list.hpp"

#include <gtest/gtest.h>

#include "addons_stand.hpp"
#include "qh_security/canon.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_addons::service::AddonDto;
using qh_addons::service::AddonError;
using qh_addons::service::AddonFileDto;
using qh_addons::service::parse_addons_response;
using namespace qh_addons::test;

// Pins the text per kind of error. List and Download show their inner text unchanged,
// InvalidFileName appends the name, and Io puts the system call and path after the errno text. The
// 21 is the Linux value of EISDIR, so that row is tied to the platform.
TEST(AddonError, DisplayTexts) {
  const struct {
    AddonError error;
    std::string text;
  } cases[] = {
      {{AddonError::NotInSignedList{}}, "Аддон не найден в подписанном списке"},
      {{AddonError::InvalidFileName{"x.zip"}}, "Некорректное имя файла аддона: x.zip"},
      {{AddonError::List{"why"}}, "why"},
      {{AddonError::Download{"how"}}, "how"},
      {{AddonError::Io{qh_paths::node::FsError::from_errno("unlink", "/m/a.jar", EISDIR)}},
       "EISDIR: Is a directory (os error 21), unlink '/m/a.jar'"},
      {{AddonError::Cancelled{}}, "Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qh_addons::service::to_string(c.error), c.text);
  }
}

// One body mixes both accepted shapes. The first add-on is an object; the second is an array whose
// values are taken by position: slug, name, four nulls, then files as the seventh. Its array stops
// there, so the eighth field, tags, stays unset. Unknown keys are skipped at the top level, in an
// add-on and in a file, whatever is nested below them.
TEST(ParseAddonsResponse, ReadsWhatTheTablesSay) {
  const auto r = parse_addons_response(R"({"x": {"deep": [1, {"a": null}]}, "addons": [
      {"slug": "s", "name": null, "files": [{"fileName": "a.jar", "size": -3, "sha256": "ab", "extra": true}],
       "tags": ["t"], "unknown": [1]},
      ["pos", "Pos name", null, null, null, null, [["b.jar", 4, "cd"], [null]]],
      {}], "signature": "sig"})");
  ASSERT_TRUE(r) << r.error().message();
  // An ASSERT, because the checks below index up to addons[2] and must not run on a shorter
  // vector.
  ASSERT_EQ(r->addons.size(), 3u);
  EXPECT_EQ(r->addons[0].slug, "s");
  EXPECT_FALSE(r->addons[0].name);
  // A negative size survives parsing unchanged; the parser checks that it is an integer, not that
  // it makes sense.
  EXPECT_EQ(r->addons[0].files, (std::vector<AddonFileDto>{{"a.jar", -3, "ab"}}));
  EXPECT_EQ(r->addons[0].tags, std::vector<std::string>{"t"});
  EXPECT_EQ(r->addons[1].slug, "pos");
  EXPECT_EQ(r->addons[1].name, "Pos name");
  // The inner [null] is a file with one positional value: the null leaves the name unset, and the
  // two values that are not there leave size 0 and no digest.
  EXPECT_EQ(r->addons[1].files, (std::vector<AddonFileDto>{{"b.jar", 4, "cd"}, {std::nullopt, 0, std::nullopt}}));
  EXPECT_FALSE(r->addons[1].tags);
  // An empty object is accepted and equals a default AddonDto, so a missing slug is no error here,
  // while an explicit null slug is one in the failure tables below.
  EXPECT_EQ(r->addons[2], AddonDto{});
  EXPECT_EQ(r->signature, "sig");
}

// A missing or null addons reads as an empty list, and a missing or null signature as no
// signature. The last row gives the response itself by position: addons first, signature second.
TEST(ParseAddonsResponse, NullsAndAbsences) {
  const struct {
    const char* body;
    std::size_t addons;
    bool signature;
  } cases[] = {
      {R"({})", 0, false},
      {R"({"addons": null, "signature": null})", 0, false},
      {R"({"addons": [], "signature": ""})", 0, true},
      {R"([[{"slug": "a"}], "s"])", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = parse_addons_response(c.body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->addons.size(), c.addons);
    EXPECT_EQ(r->signature.has_value(), c.signature);
  }
}

// Holds a fragment of the message per bad body, while WhatEachInputGives below pins whole
// messages. The edge rows: 9223372036854775808 is 2^63, one more than an i64 holds; the nine-value
// array is one longer than the eight fields of an add-on; the last body starts with a UTF-8 byte
// order mark, which is not skipped.
TEST(ParseAddonsResponse, FailuresNameWhatWasExpected) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"([1])", "invalid type: integer `1`, expected a sequence"},
      {R"("x")", "expected struct AddonsResponse"},
      {R"({"addons": {}})", "expected a sequence"},
      {R"({"addons": [1]})", "expected struct AddonDto"},
      {R"({"addons": [{"slug": null}]})", "invalid type: null, expected a string"},
      {R"({"addons": [{"files": [2]}]})", "expected struct AddonFileDto"},
      {R"({"addons": [{"files": {}}]})", "expected a sequence"},
      {R"({"addons": [{"tags": [null]}]})", "expected a string"},
      {R"({"addons": [{"files": [{"size": 1.5}]}]})", "expected i64"},
      {R"({"addons": [{"files": [{"size": 9223372036854775808}]}]})", "expected i64"},
      {R"({"addons": [{"files": [{"size": "1"}]}]})", "expected i64"},
      {R"({"addons": [{"slug": "a", "slug": "b"}]})", "duplicate field `slug`"},
      {R"({"addons": [], "addons": []})", "duplicate field `addons`"},
      {R"({"addons": [["a", null, null, null, null, null, null, null, 9]]})", "invalid length"},
      {R"({} x)", "trailing characters"},
      {"\xEF\xBB\xBF{}", "expected value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = parse_addons_response(c.body);
    // Stops before error() is read, which is valid only on a failed result.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    // Checked apart from the fragment: every failure in the table has to carry its position as
    // well.
    EXPECT_NE(r.error().message().find(" at line "), std::string::npos);
  }
}

TEST(AddonListText, SignedLinesOnly) {
  // Dereferences the result without looking at it, so a body added to this table must be one the
  // parser accepts.
  const auto list = [](const char* body) { return *parse_addons_response(body); };
  const struct {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"addons": [{"slug": "a"}, {"slug": "b", "files": []}]})", "v2\naddons"},
      {R"({"addons": [{"files": [{"size": 0}]}]})", "v2\naddons\nnull\t\t0"},
      {R"({"addons": [{"files": [{"fileName": "b.jar", "sha256": "x", "size": -2}, {"fileName": "a.jar"}]}]})",
       "v2\naddons\na.jar\t\t0\nb.jar\tx\t-2"},
      {R"({"addons": [{"files": [{"fileName": "a.jar"}]}, {"files": [{"fileName": "a.jar"}]}]})",
       "v2\naddons\na.jar\t\t0\na.jar\t\t0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(qh_security::canon::addon_list_text(list(c.body)), c.text);
  }
}

class FetchList : public AddonsStand {
 protected:
  // Runs the asynchronous fetch to its end on the fixture's runtime, so tests read as plain
  // sequential code.
  std::expected<std::vector<AddonDto>, AddonError> fetch() {
    return m_rt.block_on(qh_addons::service::fetch_signed_addon_list(m_context));
  }
  // Uses EXPECT because ASSERT macros need a function returning void. An unexpected success is
  // recorded as a failure, and the ternary keeps error() from being read on a result that holds a
  // value.
  std::string failure() {
    auto r = fetch();
    EXPECT_FALSE(r);
    return r ? std::string() : qh_addons::service::to_string(r.error());
  }
};

// The signed text orders its lines, but the result must not be reordered with it: b is served
// before a and has to come back first.
TEST_F(FetchList, VerifiedListInServerOrder) {
  serve_list(Json::array({addon_entry("b", Json::array({file_entry("b.jar", "bb")})), addon_entry("a", Json::array())}));
  auto r = fetch();
  ASSERT_TRUE(r) << qh_addons::service::to_string(r.error());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].slug, "b");
  EXPECT_EQ((*r)[1].slug, "a");
}

// Ties the fetch to the signed text: add-on order, names and tags may change after signing without
// spoiling the signature, while a file's name, digest or size may not.
TEST_F(FetchList, UnsignedPartsMayChangeSignedPartsMayNot) {
  Json signed_list = signer().sign_addon_list(Json{{"addons", Json::array({addon_entry("a", Json::array({file_entry("a.jar", "x")})),
                                                                            addon_entry("b", Json::array())})}});
  Json reordered = signed_list;
  // After the swap index 0 is b and index 1 is a, so the next two lines rename b and tag a.
  std::swap(reordered["addons"][0], reordered["addons"][1]);
  reordered["addons"][0]["name"] = "renamed";
  reordered["addons"][1]["tags"] = Json::array({"new"});
  serve_list_reply(Reply::text(200, reordered.dump()));
  EXPECT_TRUE(fetch());

  for (const char* key : {"fileName", "sha256", "size"}) {
    SCOPED_TRACE(key);
    // A fresh copy per round, so exactly one signed value differs and a refusal can be put down to
    // that key.
    Json changed = signed_list;
    auto& file = changed["addons"][0]["files"][0];
    // Keeps the JSON type, text for text and number for number, so the body still parses and the
    // refusal comes from the signature check. The signed size is 1, the length of "x", so 99
    // differs.
    file[key] = file[key].is_string() ? Json("other") : Json(99);
    serve_list_reply(Reply::text(200, changed.dump()));
    EXPECT_EQ(failure(), "Список аддонов не подписан или подпись недействительна");
  }
}

// Separates three outcomes. A body that parses but does not verify gives the refusal text, a body
// that is not JSON gives a network error with the parser's position, and a status of 500 gives the
// status line without the body being read as a list.
TEST_F(FetchList, RefusalsAndRequestFailures) {
  const std::string refusal = "Список аддонов не подписан или подпись недействительна";
  const struct {
    const char* name;
    Reply reply;
    std::string text;
  } cases[] = {
      {"empty signature", Reply::text(200, R"({"addons": [], "signature": ""})"), refusal},
      {"no signature", Reply::text(200, R"({"addons": null})"), refusal},
      {"bad signature", Reply::text(200, R"({"addons": [], "signature": "AAAA"})"), refusal},
      {"not json", Reply::text(200, "<html>"), "Network error: expected value at line 1 column 1"},
      {"status", Reply::text(500, "x"), "API request failed: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_list_reply(c.reply);
    EXPECT_EQ(failure(), c.text);
  }
  // A signed line with a control character or a short digest is refused whatever the signature.
  for (const Json& file : {Json{{"fileName", "a\tb.jar"}, {"size", 1}, {"sha256", std::string(64, 'a')}},
                           Json{{"fileName", "a.jar"}, {"size", 1}, {"sha256", "ab"}}}) {
    SCOPED_TRACE(file.dump());
    // serve_list signs these files properly, so the refusal comes from the content of the line and
    // not from a wrong signature.
    serve_list(Json::array({addon_entry("a", Json::array({file}))}));
    EXPECT_EQ(failure(), refusal);
  }
  // addons null still needs a valid signature, and verifies as the empty list.
  serve_list_reply(Reply::text(200, signer().sign_addon_list(Json{{"addons", nullptr}}).dump()));
  auto r = fetch();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

// The time limit covers the whole exchange. The 4000 spaces are valid JSON whitespace before the
// body; at 10 bytes every 20 ms they need 400 steps, about 8 s, far beyond 300 ms. Each pause is
// short, so a limit that restarted with every piece received would not fire.
TEST_F(FetchList, OneDeadlineForHeadAndBody) {
  // Replaces the 2 s that SetUp put in the context, and has to be set before fetch uses it.
  m_context.timing.list_timeout = 300ms;
  Reply trickle = Reply::text(200, std::string(4000, ' ') + signer().sign_addon_list(Json{{"addons", Json::array()}}).dump());
  trickle.trickle_bytes = 10;
  trickle.trickle_interval = 20ms;
  serve_list_reply(trickle);
  EXPECT_EQ(failure(), "Request timeout: Request timeout after 300ms");
}

// Every input with what reading it gives: "" when it is accepted, else the whole message.
TEST(ParseAddonsResponse, WhatEachInputGives) {
  // Columns count from 1 and point at the last character read: in [1] the number sits at column 2,
  // and null ends at column 4. The value 18446744073709551615 is 2^64 - 1 and is refused as an i64
  // even where a string is due or the array is already too long, yet passes under an unknown key.
  // A size directly on an add-on passes for the same reason: it is no field there.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"{\"addons\": [{\"slug\": \"s\", \"name\": null, \"description\": null, \"iconUrl\": null, \"author\": null, \"modrinthUrl\": null, \"files\": null, \"tags\": null}], \"signature\": null}", ""},
      {"{\"addons\": null}", ""},
      {"{\"addons\": [{\"files\": [{\"fileName\": null, \"size\": null, \"sha256\": null}]}]}", ""},
      {"{\"addons\": [{\"files\": [[\"f\", 1, \"s\"]]}]}", ""},
      {"{\"addons\": [{\"files\": [[\"f\", 1, \"s\", 4]]}]}", "invalid length 4, expected struct AddonFileDto with 3 elements at line 1 column 38"},
      {"{\"addons\": [{\"tags\": [\"a\", 1]}]}", "invalid type: integer `1`, expected a string at line 1 column 28"},
      {"{\"addons\": [{\"tags\": {}}]}", "invalid type: map, expected a sequence at line 1 column 22"},
      {"{\"addons\": [{\"tags\": [[]]}]}", "invalid type: sequence, expected a string at line 1 column 23"},
      {"{\"addons\": [{\"name\": 18446744073709551615}]}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 41"},
      {"{\"signature\": 18446744073709551615}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 34"},
      {"{\"x\": 18446744073709551615}", ""},
      {"[[], \"s\", 18446744073709551615]", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 30"},
      {"[[], \"s\", 1]", "invalid length 3, expected struct AddonsResponse with 2 elements at line 1 column 11"},
      {"[[], \"s\", null]", "invalid length 3, expected struct AddonsResponse with 2 elements at line 1 column 14"},
      {"[[], \"s\"]", ""},
      {"[null, null]", ""},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20"},
      {"null", "invalid type: null, expected struct AddonsResponse at line 1 column 4"},
      {"{\"addons\": [{\"size\": 1}]}", ""},
      {"{\"addons\": [{\"files\": [{\"size\": -3}]}]}", ""},
      {"{\"addons\": [{\"files\": [{\"size\": true}]}]}", "invalid type: boolean `true`, expected i64 at line 1 column 36"},
      {"{\"addons\": [{\"files\": [{\"size\": []}]}]}", "invalid type: sequence, expected i64 at line 1 column 33"},
      {"{\"addons\": [{\"slug\": 1}]}", "invalid type: integer `1`, expected a string at line 1 column 22"},
      {"{\"addons\": [{\"slug\": []}]}", "invalid type: sequence, expected a string at line 1 column 22"},
      {"{\"addons\": [{\"slug\": {}}]}", "invalid type: map, expected a string at line 1 column 22"},
      {"{\"signature\": []}", "invalid type: sequence, expected a string at line 1 column 15"},
      {"{\"signature\": \"a\", \"signature\": \"b\"}", "duplicate field `signature` at line 1 column 30"},
      {"{\"addons\": [{\"files\": [{\"fileName\": \"a\", \"fileName\": \"b\"}]}]}", "duplicate field `fileName` at line 1 column 51"},
      {"{\"addons\": [{\"files\": [], \"files\": null}]}", "duplicate field `files` at line 1 column 33"},
      {"{\"addons\": [{\"tags\": null, \"tags\": []}]}", "duplicate field `tags` at line 1 column 33"},
      {"{\"addons\": [[\"a\", \"n\", \"d\", \"i\", \"au\", \"m\", [], [], 1]]}", "invalid length 9, expected struct AddonDto with 8 elements at line 1 column 53"},
      {"{\"addons\": [[\"a\", \"n\", \"d\", \"i\", \"au\", \"m\", [[\"f\"]], [\"t\"]]]}", ""},
      {"{\"addons\": [{\"files\": [[\"f\", 1, \"s\", 18446744073709551615]]}]}", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 57"},
      {"[1]", "invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct AddonsResponse at line 1 column 3"},
      {"{\"addons\": {}}", "invalid type: map, expected a sequence at line 1 column 12"},
      {"{\"addons\": [1]}", "invalid type: integer `1`, expected struct AddonDto at line 1 column 13"},
      {"{\"addons\": [{\"slug\": null}]}", "invalid type: null, expected a string at line 1 column 25"},
      {"{\"addons\": [{\"files\": [2]}]}", "invalid type: integer `2`, expected struct AddonFileDto at line 1 column 24"},
      {"{\"addons\": [{\"files\": {}}]}", "invalid type: map, expected a sequence at line 1 column 23"},
      {"{\"addons\": [{\"tags\": [null]}]}", "invalid type: null, expected a string at line 1 column 26"},
      {"{\"addons\": [{\"files\": [{\"size\": 1.5}]}]}", "invalid type: floating point `1.5`, expected i64 at line 1 column 35"},
      {"{\"addons\": [{\"files\": [{\"size\": 9223372036854775808}]}]}", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 51"},
      {"{\"addons\": [{\"files\": [{\"size\": \"1\"}]}]}", "invalid type: string \"1\", expected i64 at line 1 column 35"},
      {"{\"addons\": [{\"slug\": \"a\", \"slug\": \"b\"}]}", "duplicate field `slug` at line 1 column 32"},
      {"{\"addons\": [], \"addons\": []}", "duplicate field `addons` at line 1 column 23"},
      {"{\"addons\": [[\"a\", null, null, null, null, null, null, null, 9]]}", "invalid length 9, expected struct AddonDto with 8 elements at line 1 column 61"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = parse_addons_response(c.body);
    // Compares both ways at once: an accepted body with a message in its row fails, and so does a
    // refused body whose row expects acceptance. Position and wording must match to the character.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
