/*
 * Tests the hash cache from its file text up to cached hashing. The HashCacheFile tests pin the
 * exact bytes save writes and what parse_entries makes of good, odd and broken input; the
 * HashCache tests cover get, insert, save and use from several threads; HashFileCached runs the
 * coroutine on a qh_rt::Runtime against real files. Tests that touch the disk make their own
 * TempDir, so they share no state but the constants below.
 */
#include "qh_hash/cache.hpp"

#include "temp_dir.hpp"

#include <qh_paths/files.hpp>
#include <qh_rt/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace QH_TEST_FILE {
namespace {

using qh_hash::cache::HashCache;
using qh_hash::digest::HashAlgorithm;
using qh_hash::testing::read_bytes;
using qh_hash::testing::TempDir;

// The SHA-1 that a file holding "abc" is expected to give in HashFileCached below; elsewhere it
// and kSha256 are plain sample text, which the cache stores without checking.
const std::string kSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Sets a file's modification time to `ms` milliseconds after 1970.
void set_mtime_ms(const std::filesystem::path& file, std::int64_t ms) {
  // last_write_time takes a file_clock time, whose epoch may differ from the system clock's, hence
  // the conversion.
  auto when = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

TEST(HashCacheFile, WrittenExactlyInTheCompactForm) {
  TempDir dir;
  auto path = dir.path() / "home" / ".hash_cache.json";  // the folder is created by save
  HashCache cache(path);
  cache.insert("/g/a.jar", 12, 1700000000123.5, HashAlgorithm::Sha256, kSha256);
  // Same size and time, so this joins the entry made above; set_hash appends a new name, which is
  // why sha256 stands before sha1 in the expected text.
  cache.insert("/g/a.jar", 12, 1700000000123.5, HashAlgorithm::Sha1, kSha1);
  // The key mixes what JSON must escape (backslash, quote, 0x01, tab) with a letter outside ASCII,
  // which is written as it is.
  cache.insert("C:\\g\\\"q\"\x01\t\u00e9.txt", 0, 1000.0, HashAlgorithm::Sha1, kSha1);
  cache.save();
  EXPECT_EQ(read_bytes(path),
            R"({"version":1,"files":{"/g/a.jar":{"size":12,"mtimeMs":1700000000123.5,"sha256":")" + kSha256 +
                R"(","sha1":")" + kSha1 + R"("},"C:\\g\\\"q\"\u0001\t)" "\u00e9" R"(.txt":{"size":0,"mtimeMs":1000,"sha1":")" +
                kSha1 + R"("}}})");

  // The keys come back unchanged through a new load.
  HashCache again(path);
  EXPECT_EQ(again.get("C:\\g\\\"q\"\x01\t\u00e9.txt", 0, 1000.0, HashAlgorithm::Sha1), kSha1);
}

// A whole number below 1e21 in magnitude is printed without a fraction; other finite ones, 1e21
// itself included, go through std::to_chars in fixed form, so that 1.5e-7 gets its zeros and no
// exponent. Zero is caught earlier, because -0.0 would print a minus sign. JSON has no NaN or
// infinity, so both become null.
TEST(HashCacheFile, TimesAreWrittenAsPlainNumbers) {
  struct {
    double value;
    std::string text;
  } cases[] = {
      {1000.0, "1000"},
      {1000.25, "1000.25"},
      {-0.0, "0"},
      {-5.0, "-5"},
      {0.1, "0.1"},
      {1.5e-7, "0.00000015"},
      {1e21, "1" + std::string(21, '0')},
      {1700000000123.456, "1700000000123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto& c : cases) EXPECT_EQ(qh_hash::cache::format_time(c.value), c.text) << c.value;
}

TEST(HashCacheFile, ReadingIsLenient) {
  auto count = [](std::string_view text) { return qh_hash::cache::parse_entries(text).size(); };
  EXPECT_EQ(count("\xEF\xBB\xBF{}"), 0u);
  EXPECT_EQ(count(R"({"files":{}})"), 0u);
  EXPECT_EQ(count(R"({"files":[]})"), 0u);
  EXPECT_EQ(count(R"([{"files":{}}])"), 0u);
  EXPECT_EQ(count("not json at all"), 0u);
  EXPECT_EQ(count(R"({"files":{"a":{"size":1,"mtimeMs":2}}} trailing)"), 0u);
  EXPECT_EQ(count(R"({"files":{"a":{"size":1,"mtimeMs":2}},"files":3})"), 0u);  // the last "files" counts
  EXPECT_EQ(count(R"({"version":"x","other":{"deep":[[1]]},"files":{"a":{"size":1,"mtimeMs":2}}})"), 1u);

  // One input for several rules. "str" is dropped because its size is text, "notobj" because it is
  // no object. 12.7 is cut to 12, -5 becomes 0, and 1e30 does not fit 64 bits and becomes the
  // largest value. In "order" the digests come back as sha1, then sha256, whatever their order in
  // the text, and "d" wins over "b" and 7 as the last value.
  auto entries = qh_hash::cache::parse_entries(
      R"({"files":{)"
      R"("str":{"size":"12","mtimeMs":1,"sha1":"x"},)"
      R"("frac":{"size":12.7,"mtimeMs":1.5},)"
      R"("neg":{"size":-5,"mtimeMs":1,"sha1":""},)"
      R"("huge":{"size":1e30,"mtimeMs":1},)"
      R"("order":{"sha256":"b","size":1,"mtimeMs":1,"sha1":"a","sha1x":"c","sha256":7,"sha256":"d"},)"
      R"("odd":{"size":1,"mtimeMs":1,"sha1":{"x":1},"extra":[1,{"size":"no"}]},)"
      R"("dup":{"size":1,"mtimeMs":1},)"
      R"("notobj":5,)"
      R"("dup":{"size":2,"mtimeMs":2,"sha1":"z"}}})");
  std::vector<std::string> keys;
  for (auto& [key, entry] : entries) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"frac", "neg", "huge", "order", "odd", "dup"}));
  EXPECT_EQ(entries.find("frac")->size, 12u);
  EXPECT_EQ(entries.find("frac")->mtime_ms, 1.5);
  EXPECT_EQ(entries.find("neg")->size, 0u);
  EXPECT_EQ(entries.find("huge")->size, std::numeric_limits<std::uint64_t>::max());
  auto& order = entries.find("order")->hashes;
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{{"sha1", "a"}, {"sha256", "d"}}));
  EXPECT_TRUE(entries.find("odd")->hashes.empty());
  EXPECT_EQ(entries.find("dup")->size, 2u);  // last value, first position
}

// Every input with the entries it gives, as key=size/time/name:digest,... in order.
TEST(HashCacheFile, WhatEachInputGives) {
  // In the expected text "a=1/2/sha1:q,;" means key a, size 1, time 2 and one digest; an empty
  // string means no entries. A later value of a key replaces the earlier one even when it is no
  // entry, so a good "a" followed by "a":[1] gives nothing. 18446744073709551615 is read as a
  // double, which rounds it up to 2^64, and the cap in size_from_double brings it back to the same
  // number.
  const struct {
    std::string text;
    const char* gives;
  } cases[] = {
      {R"({"version":1,"files":{"/g/a":{"size":12,"mtimeMs":1700000000123.5,"sha1":"x","sha256":"y"}}})", "/g/a=12/1700000000123.5/sha1:x,sha256:y,;"},
      {R"({"files":{"a":{"mtimeMs":1,"size":2},"b":{"size":3,"mtimeMs":4,"sha256":"s"}}})", "a=2/1/;b=3/4/sha256:s,;"},
      {R"({"files":{"a":{"size":1}}})", ""},
      {R"({"files":{"a":{"mtimeMs":1}}})", ""},
      {R"({"files":{"a":{"size":null,"mtimeMs":1}}})", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":true}}})", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2,"sha1":5,"sha256":null}}})", "a=1/2/;"},
      {R"({"files":{"a":{"size":1,"mtimeMs":2,"sha1":"p","sha1":"q"}}})", "a=1/2/sha1:q,;"},
      {R"({"files":{"a":{"size":1,"mtimeMs":2,"sha1":"p","sha1":[]}}})", "a=1/2/;"},
      {R"({"files":{"a":{"size":1,"mtimeMs":2},"b":1,"a":{"size":3,"mtimeMs":4}}})", "a=3/4/;"},
      {R"({"files":{"a":{"size":1,"mtimeMs":2},"a":[1]}})", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2},"a":{"size":1}}})", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2}},"files":{"b":{"size":1,"mtimeMs":2}}})", "b=1/2/;"},
      {R"({"files":{"a":{"size":1,"mtimeMs":2}},"files":null})", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2}},"files":[{"b":1}]})", ""},
      {R"({"files":"x"})", ""},
      {R"({"x":{"files":{"a":{"size":1,"mtimeMs":2}}},"files":{"b":{"size":9,"mtimeMs":-1}}})", "b=9/-1/;"},
      {R"({"files":{"a":{"size":-0.5,"mtimeMs":-0.0},"b":{"size":18446744073709551615,"mtimeMs":-9223372036854775808}}})", "a=0/0/;b=18446744073709551615/-9223372036854775808/;"},
      {R"({"files":{"a":{"size":1e400,"mtimeMs":2}}})", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2,"x":{"size":"no","sha1":"z"},"y":[{"mtimeMs":null}]}}})", "a=1/2/;"},
      {R"({"files":{"a":{"size":1,"mtimeMs":2,"size":"3"}}})", ""},
      {R"([{"files":{"a":{"size":1,"mtimeMs":2}}}])", ""},
      {R"(5)", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2}}} x)", ""},
      {R"({"files":{"a":{"size":1,"mtimeMs":2}}})", "a=1/2/;"},
      {"\xEF\xBB\xBF{\"files\":{\"a\":{\"size\":1,\"mtimeMs\":2}}}", "a=1/2/;"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"files\":{\"a\":{\"size\":1,\"mtimeMs\":2}}}", "a=1/2/;"},
      {"{\"files\":{\"a\":{\"size\":1,\"mtimeMs\":2,\"sha1\":\"\xff\"}}}", ""},
      {" \n{\"files\" : {\"a\" : {\"size\" : 1 , \"mtimeMs\" : 2 } } }\r\n\t", "a=1/2/;"},
      {"{\"files\":{\"a\":{\"size\":1,\"mtimeMs\":2,\"x\":" + std::string(300, '[') + std::string(300, ']') + "}}}", "a=1/2/;"},
  };
  // parse_entries is called directly here, so the byte 0xFF inside a digest leaves no entry;
  // HashCache passes the file through utf8_lossy first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string gives;
    for (const auto& [key, entry] : qh_hash::cache::parse_entries(c.text)) {
      gives += key + "=" + std::to_string(entry.size) + "/" + qh_hash::cache::format_time(entry.mtime_ms) + "/";
      for (const auto& [name, digest] : entry.hashes) gives += name + ":" + digest + ",";
      gives += ";";
    }
    EXPECT_EQ(gives, c.gives);
  }
}

TEST(HashCache, GetAndInsertFollowSizeAndTime) {
  TempDir dir;
  // sha256 comes first in this text, yet reading files the digests in the fixed order sha1,
  // sha256; the rewrite checked below shows that order.
  auto path = dir.write(".hash_cache.json",
                        R"({"version":1,"files":{"/f":{"size":3,"mtimeMs":10,"sha256":")" + kSha256 +
                            R"(","sha1":""}}})");
  HashCache cache(path);
  EXPECT_EQ(cache.get("/f", 3, 10, HashAlgorithm::Sha256), kSha256);
  EXPECT_EQ(cache.get("/f", 3, 10, HashAlgorithm::Sha1), std::nullopt);  // empty digest
  EXPECT_EQ(cache.get("/f", 4, 10, HashAlgorithm::Sha256), std::nullopt);
  EXPECT_EQ(cache.get("/f", 3, 11, HashAlgorithm::Sha256), std::nullopt);
  EXPECT_EQ(cache.get("/f", 3, std::nan(""), HashAlgorithm::Sha256), std::nullopt);
  EXPECT_EQ(cache.get("/other", 3, 10, HashAlgorithm::Sha256), std::nullopt);

  // Same size and time: the empty SHA-1 is replaced in place; the file is
  // rewritten with "sha1" first, as it was read.
  cache.insert("/f", 3, 10, HashAlgorithm::Sha1, kSha1);
  cache.save();
  EXPECT_EQ(read_bytes(path), R"({"version":1,"files":{"/f":{"size":3,"mtimeMs":10,"sha1":")" + kSha1 +
                                  R"(","sha256":")" + kSha256 + R"("}}})");

  // A different time keeps only the new digest.
  cache.insert("/f", 3, 20, HashAlgorithm::Sha1, kSha1);
  EXPECT_EQ(cache.get("/f", 3, 20, HashAlgorithm::Sha256), std::nullopt);
  EXPECT_EQ(cache.get("/f", 3, 20, HashAlgorithm::Sha1), kSha1);
}

TEST(HashCache, SavesOnlyWhenChanged) {
  TempDir dir;
  auto path = dir.path() / ".hash_cache.json";
  {
    // Without an insert, save returns at the unset changed flag and does not even read the file.
    HashCache unused(path);
    unused.save();
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // never used, never written

  // Valid JSON without "files" reads as an empty cache. get loads it but leaves the changed flag
  // unset, so content the cache does not know stays on disk until a save that follows an insert.
  dir.write(".hash_cache.json", "{\"foreign\":true}");
  HashCache cache(path);
  EXPECT_EQ(cache.get("/x", 1, 1, HashAlgorithm::Sha1), std::nullopt);
  cache.save();
  EXPECT_EQ(read_bytes(path), "{\"foreign\":true}");  // read but unchanged: left alone

  cache.insert("/x", 1, 1, HashAlgorithm::Sha1, kSha1);
  cache.save();
  auto first = read_bytes(path);
  EXPECT_NE(first.find("\"/x\""), std::string::npos);
  std::filesystem::remove(path);
  cache.save();  // nothing changed since the last save
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The step before writing (a flush of the files the entries stand for) runs only when
// there is something to write, after the entries are taken: an entry added during it
// waits for the next save.
TEST(HashCache, TheStepBeforeWritingSeesTheEntriesTakenAndNotTheFile) {
  TempDir dir;
  auto path = dir.path() / ".hash_cache.json";
  HashCache cache(path);
  int steps = 0;
  cache.save([&] { ++steps; });
  EXPECT_EQ(steps, 0);  // nothing to write

  cache.insert("/x", 1, 1, HashAlgorithm::Sha1, kSha1);
  cache.save([&] {
    ++steps;
    EXPECT_FALSE(std::filesystem::exists(path));
    // This works because save has let go of m_state_mutex, which insert needs. The text was made
    // before, so "/y" is not in it, but the insert sets the changed flag again and the next save
    // writes it.
    cache.insert("/y", 2, 2, HashAlgorithm::Sha1, kSha1);
  });
  EXPECT_EQ(steps, 1);
  const auto first = read_bytes(path);
  EXPECT_NE(first.find("\"/x\""), std::string::npos);
  EXPECT_EQ(first.find("\"/y\""), std::string::npos);
  cache.save([&] { ++steps; });
  EXPECT_EQ(steps, 2);
  EXPECT_NE(read_bytes(path).find("\"/y\""), std::string::npos);
}

TEST(HashCache, CorruptOrUnreadableFileStartsEmptyAndIsReplaced) {
  TempDir dir;
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end: 11 bytes and the literal's closing zero make 12.
  auto path = dir.write(".hash_cache.json", std::string("\x00\xFF{\"files\":", 12));
  HashCache corrupt(path);
  EXPECT_EQ(corrupt.get("/a", 1, 1, HashAlgorithm::Sha1), std::nullopt);
  corrupt.insert("/a", 1, 1, HashAlgorithm::Sha1, kSha1);
  corrupt.save();
  EXPECT_EQ(qh_hash::cache::parse_entries(read_bytes(path)).size(), 1u);

  // A folder where the file should be: read fails (empty cache), the save
  // fails and stays pending until it can succeed.
  auto blocked = dir.path() / "blocked.json";
  std::filesystem::create_directories(blocked / "inside");
  HashCache cache(blocked);
  EXPECT_EQ(cache.get("/a", 1, 1, HashAlgorithm::Sha1), std::nullopt);
  cache.insert("/a", 1, 1, HashAlgorithm::Sha1, kSha1);
  cache.save();
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  std::filesystem::remove_all(blocked);
  // There was no insert since the failed save: this one writes because the failure set the changed
  // flag again.
  cache.save();
  EXPECT_EQ(qh_hash::cache::parse_entries(read_bytes(blocked)).size(), 1u);
}

TEST(HashCache, KeysAreAbsoluteText) {
  auto key = qh_hash::cache::cache_key("dir/../file.bin");
  // The relative path is joined to the current folder and "dir/.." is folded away, so that both
  // spellings of the path share an entry.
  EXPECT_EQ(key, (std::filesystem::current_path() / "file.bin").string());
}

TEST(HashFileCached, HitsDoNotReadTheFileChangesAreNoticed) {
  TempDir dir;
  auto file = dir.write("client.jar", "abc");
  set_mtime_ms(file, 1700000000000);
  HashCache cache(dir.path() / ".hash_cache.json");
  qh_rt::Runtime rt;

  auto first = rt.block_on(qh_hash::cache::hash_file_cached(cache, file, HashAlgorithm::Sha1));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, kSha1);

  // Same size and time, other content: the stored digest is given and the
  // callback hears 100 once, which shows the file was not read.
  dir.write("client.jar", "xyz");
  // Writing moved the time, so it is set back; without this the lookup would miss.
  set_mtime_ms(file, 1700000000000);
  std::vector<std::uint32_t> percents;
  auto hit = rt.block_on(qh_hash::cache::hash_file_cached(
      cache, file, HashAlgorithm::Sha1,
      [&](std::uint64_t total, std::uint64_t size, std::uint32_t percent) {
        EXPECT_EQ(total, 3u);
        EXPECT_EQ(size, 3u);
        percents.push_back(percent);
      }));
  EXPECT_EQ(*hit, kSha1);
  EXPECT_EQ(percents, std::vector<std::uint32_t>{100});

  // A new time, or a new size, makes it hash again.
  set_mtime_ms(file, 1700000000001);
  // One millisecond is enough for a miss. The content is still "xyz", and its digest replaces the
  // stored one for "abc".
  auto changed_time = rt.block_on(qh_hash::cache::hash_file_cached(cache, file, HashAlgorithm::Sha1));
  EXPECT_EQ(*changed_time, "66b27417d37e024c46526c2f6d358a754fc552f3");
  dir.write("client.jar", "abcd");
  // The time is put back to the one just stored, so the miss below comes from the size alone, 4
  // against 3.
  set_mtime_ms(file, 1700000000001);
  auto changed_size = rt.block_on(qh_hash::cache::hash_file_cached(cache, file, HashAlgorithm::Sha1));
  EXPECT_EQ(*changed_size, "81fe8bfe87576c3ecb22426f8e57847382917acf");

  auto missing = rt.block_on(qh_hash::cache::hash_file_cached(cache, dir.path() / "gone", HashAlgorithm::Sha1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().raw_os_error(), ENOENT);

  // record_file stores under the file's current state; a missing file is ignored.
  cache.record_file(file, HashAlgorithm::Sha256, "feed");
  cache.record_file(dir.path() / "gone", HashAlgorithm::Sha256, "feed");
  auto st = qh_paths::node::stat(file);
  EXPECT_EQ(cache.get(qh_hash::cache::cache_key(file), st->size, st->mtime_ms, HashAlgorithm::Sha256), "feed");
  // The size and time had not changed, so record_file added its digest to the entry and the SHA-1
  // stayed.
  EXPECT_EQ(cache.get(qh_hash::cache::cache_key(file), st->size, st->mtime_ms, HashAlgorithm::Sha1),
            "81fe8bfe87576c3ecb22426f8e57847382917acf");
}

TEST(HashCache, ManyThreadsInsertReadAndSave) {
  TempDir dir;
  auto path = dir.path() / ".hash_cache.json";
  HashCache cache(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 200; ++i) {
        auto key = "/t" + std::to_string(t) + "/" + std::to_string(i);
        cache.insert(key, static_cast<std::uint64_t>(i), 1.0, HashAlgorithm::Sha1, kSha1);
        // Each key belongs to one thread, so the digest is there whatever the others insert or
        // save in between.
        EXPECT_EQ(cache.get(key, static_cast<std::uint64_t>(i), 1.0, HashAlgorithm::Sha1), kSha1);
        if (i % 50 == 0) cache.save();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The last save inside a thread is at i = 150 and may miss later entries; this one writes what
  // is left, and 4 threads with 200 keys each give 800.
  cache.save();
  EXPECT_EQ(qh_hash::cache::parse_entries(read_bytes(path)).size(), 800u);
}

}  // namespace

}  // namespace QH_TEST_FILE
