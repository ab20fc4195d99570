/*
 * Checks how a launcher version reply is turned into a record and how that record is then used to
 * pick an installer. The path runs from JSON text through read_launcher_version to nine optional
 * strings, from which installer_source picks an address and file name and sha256_for_platform a
 * digest; is_installer_file then judges a file on disk by its content. The tests are tables of
 * cases that share no state, so they can run in any order. An empty string and an absent value are
 * kept apart on reading but count the same when an address or digest is chosen.
 */
#include <qh_selfupdate/version.hpp>

#include <stdlib.h>

#include <fstream>

#include <qh_security/launcher_version.hpp>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_selfupdate::LauncherVersionResponse;
using qh_selfupdate::Platform;

// Refusal is all or nothing: one of the nine keys with a wrong type or given twice empties the
// whole record. {"version":"2.0.1","signature":5} gives {}, not a record that still holds version
// 2.0.1.
TEST(LauncherVersionRecord, ReadingRules) {
  // downloadUrl stays unset here because the text of the first case gives it as null, which reads
  // the same as a missing key.
  LauncherVersionResponse full;
  full.version = "2.0.1";
  full.downloadUrlLinux = "https://api/x.AppImage";
  // Set to empty on purpose: the comparison fails if reading turns "" into no value.
  full.sha256Linux = "";
  full.signature = "c2ln";
  struct Case {
    const char* name;
    std::string text;
    // {} stands for a record with no field set, the result for refused text as well as for text
    // that isn't a JSON object.
    LauncherVersionResponse expected;
  };
  // Duplicates count only among the nine keys at the top level: "a" twice is accepted, and so is
  // "version" twice inside "x", while a repeated "signature" is refused even when one of the two
  // is null.
  const Case cases[] = {
      {"strings, an empty one, null and other keys",
       R"({"version":"2.0.1","downloadUrl":null,"downloadUrlLinux":"https://api/x.AppImage","sha256Linux":"",
           "signature":"c2ln","other":{"version":5,"x":[1,{"a":true}]},"n":1})",
       full},
      {"version only", R"({"version":"2.0.0"})", LauncherVersionResponse{.version = "2.0.0"}},
      {"version as a number", R"({"version":2})", {}},
      {"signature as a number", R"({"version":"2.0.1","signature":5})", {}},
      {"a url as an object", R"({"version":"2.0.1","downloadUrl":{}})", {}},
      {"a url as an array", R"({"version":"2.0.1","downloadUrl":[]})", {}},
      {"a digest as true", R"({"version":"2.0.1","sha256Windows":true})", {}},
      {"one of the nine twice", R"({"version":"2.0.1","version":"2.0.2"})", {}},
      {"twice, once null", R"({"signature":null,"version":"1","signature":"x"})", {}},
      {"other key twice is fine", R"({"a":1,"a":2,"version":"1"})", LauncherVersionResponse{.version = "1"}},
      {"nested nine keys are ignored", R"({"x":{"version":1,"version":2},"version":"3"})",
       LauncherVersionResponse{.version = "3"}},
      {"array", R"([{"version":"2.0.1"}])", {}},
      {"string", R"("2.0.1")", {}},
      {"null", "null", {}},
      {"not JSON", "<html>", {}},
      {"empty signature stays", R"({"version":"2","signature":""})",
       LauncherVersionResponse{.version = "2", .signature = ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qh_selfupdate::read_launcher_version(c.text), c.expected);
  }
}

// Spells out all nine fields per input, so a value that lands in the wrong field shows up in the
// failure text. In "-|-|-|-|u|-|-||-" the eighth place is empty rather than "-": sha256Linux was
// given as "".
TEST(LauncherVersionRecord, WhatEachInputGives) {
  const struct {
    const char* text;
    const char* gives;  // the nine fields in declared order joined by "|", "-" for none
  } cases[] = {
      {R"({"version":"1","downloadUrl":"a","downloadUrlWindows":"b","downloadUrlMacOS":"c","downloadUrlLinux":"d","sha256Windows":"e","sha256MacOS":"f","sha256Linux":"g","signature":"h"})", "1|a|b|c|d|e|f|g|h"},
      {R"({"version":null,"signature":"s"})", "-|-|-|-|-|-|-|-|s"},
      {R"({"version":1})", "-|-|-|-|-|-|-|-|-"},
      {R"({"version":"1","version":"2"})", "-|-|-|-|-|-|-|-|-"},
      {R"({"version":"1","x":[{"version":2}]})", "1|-|-|-|-|-|-|-|-"},
      {R"([])", "-|-|-|-|-|-|-|-|-"},
      {R"({"version":"1"} x)", "-|-|-|-|-|-|-|-|-"},
      {R"({"sha256Linux":{}})", "-|-|-|-|-|-|-|-|-"},
      {R"({"downloadUrlLinux":"u","sha256Linux":""})", "-|-|-|-|u|-|-||-"},
      {R"({})", "-|-|-|-|-|-|-|-|-"},
      {R"({"signature":true})", "-|-|-|-|-|-|-|-|-"},
      {R"({"version":"1","downloadUrl":"a","downloadUrl":null})", "-|-|-|-|-|-|-|-|-"},
      {R"(null)", "-|-|-|-|-|-|-|-|-"},
      {R"({"Version":"1"})", "-|-|-|-|-|-|-|-|-"},
      {R"({"downloadUrlWindows":"w","downloadUrlMacOS":"m"})", "-|-|w|m|-|-|-|-|-"},
      {R"({"version":"2.0","sha256Windows":"a","sha256MacOS":"b","signature":"c"})", "2.0|-|-|-|-|a|b|-|c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LauncherVersionResponse r = qh_selfupdate::read_launcher_version(c.text);
    std::string gives;
    // This order must match the order of the expected strings. The list holds pointers into r, so
    // no optional is copied.
    for (const auto* f : {&r.version, &r.downloadUrl, &r.downloadUrlWindows, &r.downloadUrlMacOS, &r.downloadUrlLinux,
                          &r.sha256Windows, &r.sha256MacOS, &r.sha256Linux, &r.signature}) {
      // The bar is added only once gives holds text, so a row's version has to be absent or
      // non-empty for the places to line up.
      gives += (gives.empty() ? "" : "|") + f->value_or("-");
    }
    EXPECT_EQ(gives, c.gives);
  }
}

// Windows takes its own address first and then the general downloadUrl, with "" treated as absent
// at both steps. Linux takes downloadUrlLinux or nothing, since the general address may lead to a
// Windows installer.
TEST(LauncherVersionRecord, InstallerSourceTable) {
  struct Case {
    const char* name;
    LauncherVersionResponse record;
    Platform platform;
    // nullopt means the record has no address for the platform; the default file name is expected
    // even then.
    std::optional<std::string> url;
    std::string file;
  };
  const Case cases[] = {
      {"windows address", {.downloadUrl = "https://a/d", .downloadUrlWindows = "https://a/w"}, Platform::Windows,
       "https://a/w", "Quendarholm-Launcher-Setup.exe"},
      {"null windows address falls back", {.downloadUrl = "https://a/d"}, Platform::Windows, "https://a/d",
       "Quendarholm-Launcher-Setup.exe"},
      {"empty windows address falls back", {.downloadUrl = "https://a/d", .downloadUrlWindows = ""},
       Platform::Windows, "https://a/d", "Quendarholm-Launcher-Setup.exe"},
      {"nothing for windows", {.downloadUrl = "", .downloadUrlLinux = "https://a/l"}, Platform::Windows,
       std::nullopt, "Quendarholm-Launcher-Setup.exe"},
      {"linux reads its own address", {.downloadUrl = "https://a/d", .downloadUrlLinux = "https://a/l"},
       Platform::Linux, "https://a/l", "Quendarholm-Launcher.AppImage"},
      {"linux never takes the windows installer", {.downloadUrl = "https://a/d", .downloadUrlWindows = "https://a/w"},
       Platform::Linux, std::nullopt, "Quendarholm-Launcher.AppImage"},
      {"empty linux address", {.downloadUrlLinux = ""}, Platform::Linux, std::nullopt, "Quendarholm-Launcher.AppImage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = qh_selfupdate::installer_source(c.record, c.platform);
    EXPECT_EQ(source.url, c.url);
    EXPECT_EQ(source.default_file_name, c.file);
  }
}

TEST(LauncherVersionRecord, DigestForPlatformTable) {
  const LauncherVersionResponse record{.sha256Windows = "AA", .sha256MacOS = "", .sha256Linux = "cc"};
  // The digest comes back as written, "AA" and not "aa", so a caller comparing digests has to
  // allow for letter case.
  EXPECT_EQ(qh_security::sha256_for_platform(record, Platform::Windows), "AA");
  EXPECT_EQ(qh_security::sha256_for_platform(record, Platform::MacOS), std::nullopt);  // empty
  EXPECT_EQ(qh_security::sha256_for_platform(record, Platform::Linux), "cc");
  EXPECT_EQ(qh_security::sha256_for_platform(LauncherVersionResponse{}, Platform::Linux), std::nullopt);
}

TEST(LauncherVersionRecord, InstallerFileTable) {
  // Must outlive the loop below, because the cases hold only paths into this folder.
  const qh_testkit::ScratchDir scratch("qh-installer");
  const fs::path dir = scratch.path();
  auto file = [&](const char* name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned. Binary mode keeps the "\n" of the script case from being
    // translated on Windows.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  std::string dmg(2000, '\0');
  // A disk image carries its "koly" mark at the start of its last 512 bytes, here at offset 2000 -
  // 512 = 1488. The four-byte "koly" file below has the mark but no room for that trailer, so it
  // is refused.
  dmg.replace(dmg.size() - 512, 4, "koly");
  struct Case {
    const char* name;
    fs::path path;
    Platform platform;
    bool accepted;
  };
  // The files are created while this array is initialised, each under its own name so that none
  // overwrites another. "\x7f" is split from "ELF" because E is a hexadecimal digit and would be
  // read as part of the escape.
  const Case cases[] = {
      {"ELF", file("a", std::string("\x7f" "ELF\x02\x01", 6)), Platform::Linux, true},
      {"ELF magic only", file("b", "\x7f" "ELF"), Platform::Linux, true},
      {"too short for ELF", file("c", "\x7f" "EL"), Platform::Linux, false},
      {"script", file("d", "#!/bin/sh\n"), Platform::Linux, false},
      {"PE for linux", file("e", "MZ\x90"), Platform::Linux, false},
      {"PE", file("f", "MZ\x90"), Platform::Windows, true},
      {"disk image", file("g", dmg), Platform::MacOS, true},
      {"short disk image", file("h", "koly"), Platform::MacOS, false},
      {"missing", dir / "none", Platform::Linux, false},
      {"a folder", dir, Platform::Linux, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing path and a folder must give a plain false, so callers need no separate existence
    // check first.
    EXPECT_EQ(qh_selfupdate::is_installer_file(c.path, c.platform), c.accepted);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
