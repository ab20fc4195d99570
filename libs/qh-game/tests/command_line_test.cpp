/*
 * Checks the steps from template to command line without starting a process: player ids, identity,
 * template preparation, expansion, heap sizes, JVM flags and the masked printout. Most tests walk
 * a table of cases and name the current one with SCOPED_TRACE. values_with supplies the
 * placeholder table for the expansion tests. Where a message matters, Log::mark is taken before
 * the call and Log::since reads what was logged after it.
 */
#include <qh_game/template.hpp>

#include <qh_game/args.hpp>
#include <qh_game/jvm.hpp>
#include <qh_game/uuid.hpp>

#include <gtest/gtest.h>

#include "support.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_game;
using game_test::Log;
using Args = std::vector<std::string>;

// Two fixed ids pin the exact hash input, prefix included; the loop then checks the form for names
// that are empty, non-ASCII or contain a space.
TEST(PlayerUuid, NameBasedVersionThree) {
  EXPECT_EQ(uuid::player_uuid("OfflinePlayer:", "abc"), "3d5cec06-bd15-31fa-982f-5dac8c06f1c7");
  EXPECT_EQ(uuid::player_uuid("MicrosoftPlayer:", "abc"), "11320925-7caa-3ccc-b343-0c6987a668b7");
  for (const char* name : {"", "Steve", "Игрок", "a b"}) {
    SCOPED_TRACE(name);
    const auto u = uuid::player_uuid("OfflinePlayer:", name);
    ASSERT_EQ(u.size(), 36u);
    // Digit 14 comes after 8 digits, a dash, 4 digits and a dash, and holds the version. Five
    // places on, at 19, is the variant digit.
    EXPECT_EQ(u[14], '3');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  }
  // Non-ASCII names hash their UTF-8 bytes: differs from a Latin-1 reading.
  EXPECT_NE(uuid::player_uuid("OfflinePlayer:", "Игрок"), uuid::player_uuid("OfflinePlayer:", "\xC8\xE3"));
}

TEST(Identity, OfflineAndMicrosoft) {
  const std::string offline = uuid::player_uuid("OfflinePlayer:", "Steve");
  EXPECT_EQ(tmpl::select_identity("Steve", std::nullopt, std::nullopt), (tmpl::PlayerIdentity{offline, "0", "legacy"}));
  // A profile id without a token changes nothing: the identity stays offline.
  EXPECT_EQ(tmpl::select_identity("Steve", std::nullopt, "pid"), (tmpl::PlayerIdentity{offline, "0", "legacy"}));
  EXPECT_EQ(tmpl::select_identity("Steve", "tok", "0f1e"), (tmpl::PlayerIdentity{"0f1e", "tok", "msa"}));
  EXPECT_EQ(tmpl::select_identity("Steve", "tok", std::nullopt),
            (tmpl::PlayerIdentity{uuid::player_uuid("MicrosoftPlayer:", "Steve"), "tok", "msa"}));
}

TEST(RemoveFirst, OnlyTheFirstOccurrence) {
  // The first case shows that one occurrence goes and the second stays; the empty pattern and the
  // empty text must come through unchanged.
  const struct {
    std::string text, pattern, expected;
  } cases[] = {{"a-x-a-x", "a-", "x-a-x"}, {"abc", "zz", "abc"}, {"abc", "", "abc"}, {"", "a", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    std::string t = c.text;
    tmpl::remove_first(t, c.pattern);
    EXPECT_EQ(t, c.expected);
  }
}

// Covers both results of prepare_template. The pairs "host:" and "host:123456", and 253 against
// 254 bytes, sit on either side of the limits in is_valid_server_address or just past them.
TEST(PrepareTemplate, QuickPlayPairsAndServerAddress) {
  const std::string mp = "--quickPlayMultiplayer ${quickPlayMultiplayer}";
  const struct {
    const char* name;
    std::string tmpl;
    bool auto_connect;
    std::string server;
    // Expected text and address. "X " keeps its space because the cut takes exactly the pair, and
    // switching auto-connect off still lets a valid address through.
    std::string text, address;
  } cases[] = {
      {"path pair twice keeps the second", "A --quickPlayPath ${quickPlayPath} --quickPlayPath ${quickPlayPath}", true,
       "", "A  --quickPlayPath ${quickPlayPath}", "default.host"},
      {"two spaces inside the pair: kept", "--quickPlayPath  ${quickPlayPath}", true, "",
       "--quickPlayPath  ${quickPlayPath}", "default.host"},
      {"auto-connect off drops the pair", "X " + mp, false, "mc.example.org", "X ", "mc.example.org"},
      {"host and five-digit port", "X " + mp, true, "mc.example.org:25565", "X " + mp, "mc.example.org:25565"},
      {"empty address joins the default", "X " + mp, true, "", "X " + mp, "default.host"},
      {"colon without port", "X " + mp, true, "host:", "X ", "default.host"},
      {"six-digit port", "X " + mp, true, "host:123456", "X ", "default.host"},
      {"254-byte host", "X " + mp, true, std::string(254, 'a'), "X ", "default.host"},
      {"253-byte host", "X " + mp, true, std::string(253, 'a'), "X " + mp, std::string(253, 'a')},
      {"underscore", "X " + mp, true, "my_host", "X ", "default.host"},
      {"non-ASCII letter", "X " + mp, true, "hóst", "X ", "default.host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default is the same for the whole table, so "default.host" in the result means that the
    // given address was empty or refused.
    const auto p = tmpl::prepare_template(c.tmpl, c.auto_connect, c.server, "default.host");
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.server_address, c.address);
  }
}

// Leaves the version and the asset index unset, so that the defaults appear in the table.
tmpl::PlaceholderValues values_with(const std::string& player = "Steve") {
  return tmpl::placeholder_values({.home_dir = "/h",
                                   .game_dir = "/g",
                                   .classpath = "/h/a.jar:/h/client/client.jar",
                                   .player_name = player,
                                   .identity = {"uuid-1", "tok", "msa"},
                                   .server_address = "mc.example.org"});
}

// Pins the count and some positions: 5 and 8 are the defaulted version and asset index, 20 is the
// server address.
TEST(PlaceholderValues, TheTwentyOneInOrder) {
  const auto v = values_with();
  ASSERT_EQ(v.size(), 21u);
  EXPECT_EQ(v[0], (std::pair<std::string, std::string>{"natives_directory", "/h/natives"}));
  EXPECT_EQ(v[5].second, "1.20.1");
  EXPECT_EQ(v[8].second, "index");
  EXPECT_EQ(v[20], (std::pair<std::string, std::string>{"quickPlayMultiplayer", "mc.example.org"}));
  // The mark comes after the first call, so the message found below belongs to the name with a
  // space.
  const auto at = Log::mark();
  (void)values_with("Big Steve");
  EXPECT_NE(Log::since(at).find("[GameController] Values with spaces (will be auto-quoted): auth_player_name"),
            std::string::npos);
}

TEST(ExpandTemplate, Table) {
  // The player name has a space on purpose; it makes the difference between quoting a value and
  // leaving it alone visible.
  const auto v = values_with("Big Steve");
  // The first four cases are about the leading program name, which goes only with white space
  // behind it, a tab included. The others cover quoting, text that merely looks like a
  // placeholder, and empty values, which leave no argument behind.
  const struct {
    const char* name;
    std::string tmpl;
    Args expected;
  } cases[] = {
      {"program name and two spaces dropped", "JAVAW.EXE  -cp ${classpath} Main", {"-cp", "/h/a.jar:/h/client/client.jar", "Main"}},
      {"name followed by a letter kept", "javaw.exeX -a", {"javaw.exeX", "-a"}},
      {"only the word java", "java", {"java"}},
      {"java followed by a tab", "java\t-a", {"-a"}},
      {"space value quoted", "--username ${auth_player_name} --x", {"--username", "Big Steve", "--x"}},
      {"inside a template quote: not quoted again", "\"--name=${auth_player_name}\"", {"--name=Big Steve"}},
      {"empty placeholder and unclosed stay", "a${}b ${open", {"a${}b", "${open"}},
      {"empty value leaves the flag alone", "--quickPlayPath ${quickPlayPath} x", {"--quickPlayPath", "x"}},
      {"access token written with =", "--accessToken=${auth_access_token}", {"--accessToken=tok"}},
      {"empty quote pair dropped", "a \"\" b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tmpl::expand_template(c.tmpl, v);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(ExpandTemplate, ValuesLoseQuotesAndControlCharacters) {
  // The quote and the line break are dropped and nothing takes their place, so the value has no
  // space and stays a single unquoted argument.
  auto v = values_with("St\"e\nve");
  auto r = tmpl::expand_template("--u ${auth_player_name}", v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Args{"--u", "Steve"}));
}

// Two kinds of refusal: an unknown placeholder and a blocked JVM argument. The error names the
// culprit as it was written.
TEST(ExpandTemplate, Refusals) {
  const auto v = values_with();
  auto missing = tmpl::expand_template("--x ${no_such}", v);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Missing placeholder value: no_such");
  // "-JavaAgent" is there to show that letter case does not get an argument past the check.
  for (const char* arg : {"-XX:OnError=sh", "-JavaAgent:x.jar", "-Xbootclasspath/a:x", "-agentlib:jdwp",
                          "-agentpath:/x", "-XX:OnOutOfMemoryError=x"}) {
    SCOPED_TRACE(arg);
    const auto at = Log::mark();
    // The argument stands in the middle of the list, so a check of the first or last one alone
    // would miss it.
    auto r = tmpl::expand_template(std::string("-cp x ") + arg + " Main", v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), std::string("Отклонён потенциально опасный аргумент JVM: ") + arg);
    EXPECT_NE(Log::since(at).find(std::string("Blocked dangerous JVM argument from start command: ") + arg),
              std::string::npos);
  }
  // A placeholder value may not smuggle one in either.
  auto sneaky = values_with("-javaagent:evil.jar");
  // The template itself is harmless here; the argument appears through the substitution, which is
  // why the check has to run on the expanded list.
  EXPECT_FALSE(tmpl::expand_template("--username ${auth_player_name}", sneaky));
}

// The expected pairs are maximum heap, then initial heap, in megabytes.
TEST(HeapSizes, Table) {
  constexpr std::uint64_t MB = 1048576;
  // 12000 of 16384 is capped at 11468, which is 70 percent (11468.8) rounded down. With a request
  // of 0 the result follows the machine: 2048, 3072 and 4096 for 4000, 7000 and 32768. In the last
  // case the initial heap drops to 300 so as not to exceed the maximum.
  const struct {
    std::uint32_t ram;
    std::uint64_t total_mb;
    jvm::HeapSizes expected;
  } cases[] = {{12000, 16384, {11468, 512}}, {8192, 16384, {8192, 512}}, {4096, 6000, {2048, 512}},
               {0, 4000, {2048, 512}},       {0, 7000, {3072, 512}},   {0, 32768, {4096, 512}},
               {300, 16384, {300, 300}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ram) + " of " + std::to_string(c.total_mb));
    // heap_sizes takes the request in megabytes but the total in bytes, hence the factor.
    EXPECT_EQ(jvm::heap_sizes(c.ram, c.total_mb * MB), c.expected);
  }
  const auto at = Log::mark();
  (void)jvm::heap_sizes(12000, 16384 * MB);
  EXPECT_NE(Log::since(at).find("Requested RAM 12000MB exceeds safe limit 11468MB (system: 16384MB), capping"),
            std::string::npos);
}

// The generated flags come first and the given tail stays last and in order, because the JVM reads
// options up to the main class.
TEST(JvmArguments, OrderAndToken) {
  const Args tail = {"-cp", "x", "Main"};
  const auto intel = jvm::jvm_arguments({.vendor = GpuVendor::Intel,
                                         .tmpdir_override = std::filesystem::path("/h/tmp"),
                                         .heap = {2048, 512},
                                         .launch_token = "ab-1._Z"},
                                        tail);
  // The two lwjgl flags belong to the Intel case; the count for Nvidia below leaves no room for
  // them.
  EXPECT_EQ(intel, (Args{"-Dorg.lwjgl.system.allocator=system", "-Dorg.lwjgl.opengl.Display.allowSoftwareOpenGL=true",
                         "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                         "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=16M",
                         "-Djava.io.tmpdir=/h/tmp", "-Xms512M", "-Xmx2048M", "-Dquendarholm.launchToken=ab-1._Z",
                         "-cp", "x", "Main"}));
  // Tokens that are empty or hold a space or a plus are left out altogether.
  for (const char* bad : {"", "a b", "a+b"}) {
    SCOPED_TRACE(bad);
    const auto plain = jvm::jvm_arguments({.vendor = GpuVendor::Nvidia, .heap = {2048, 512}, .launch_token = bad}, tail);
    // Six collector flags, two heap flags and the three of the tail make 11; a token flag would
    // make it 12.
    EXPECT_EQ(plain.size(), 6u + 2u + tail.size());
  }
}

TEST(PrintableCommandLine, MasksTokens) {
  // Covers a secret after "=", one in the argument that follows its flag, and an empty token,
  // which is masked as well so that the printout looks the same.
  const Args args = {"-Dquendarholm.launchToken=secret1", "--accessToken", "tok123", "--accessToken=tok123",
                     "--x", "-Dquendarholm.launchToken="};
  EXPECT_EQ(jvm::printable_command_line(args, Args{"tok123", "secret1"}),
            "-Dquendarholm.launchToken=*** --accessToken *** --accessToken=*** --x -Dquendarholm.launchToken=***");
}

}  // namespace

}  // namespace QH_TEST_FILE
