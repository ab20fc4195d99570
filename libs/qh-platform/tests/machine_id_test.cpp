/*
 * Pins how hardware facts become an identity text and how that text becomes an id. The digests are
 * fixed, so a change to either step, which would give machines a new id, fails here. The last test
 * uses the real machine and can check only the shape of the id and that it repeats.
 */
#include <qh_platform/machine_id.hpp>

#include <qh_platform/hw.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_platform::hw::IdentityParts;

TEST(MachineId, IdentityTextsAndTheirKnownDigests) {
  struct Case {
    const char* name;
    IdentityParts parts;
    std::string identity;
    std::string id;
  };
  // A UUID is used alone and exactly as written, so its letter case changes the id. Without one
  // the other facts are joined by bars; a missing host name leaves an empty field and missing
  // memory reads 0, so the fields never shift.
  const Case cases[] = {
      {"uuid as read", {.uuid = "4C4C4544-0042-3510-8058-B4C04F383232"}, "4C4C4544-0042-3510-8058-B4C04F383232",
       "f7be3359aea5054a4b38729f7032df5b"},
      {"the same uuid in lower case is another id", {.uuid = "4c4c4544-0042-3510-8058-b4c04f383232"},
       "4c4c4544-0042-3510-8058-b4c04f383232", "3376d9e3de0a5402188fe7894da03efb"},
      {"fallback", {.host_name = "box", .cpu_brand = "Intel(R) Core(TM) i7", .memory_bytes = 17179869184u},
       "no-mac|box|Intel(R) Core(TM) i7|17179869184|linux|x64", "d8b10696c2e03ef59beec5d7c4829ef5"},
      {"no host name keeps its separator", {.cpu_brand = "AMD Ryzen"}, "no-mac||AMD Ryzen|0|linux|x64",
       "cf65578caefc986de4940e0752bceaf5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qh_platform::hw::identity_text(c.parts), c.identity);
    // Takes the expected text, not the computed one, so the two steps fail independently.
    EXPECT_EQ(qh_platform::hw::machine_id_of(c.identity), c.id);
  }
}

TEST(MachineId, UuidsThatAreNoIdentity) {
  // The UUID check is the one of the SMBIOS reader.
  EXPECT_EQ(qh_platform::hw::accept_uuid(" 00000000-0000-0000-0000-000000000000\n"), std::nullopt);
  EXPECT_EQ(qh_platform::hw::accept_uuid("ffffffff-ffff-ffff-ffff-ffffffffffff"), std::nullopt);
  EXPECT_EQ(qh_platform::hw::accept_uuid("00000000-0000-0000-0000-000000000001"),
            "00000000-0000-0000-0000-000000000001");
}

TEST(MachineId, ThisMachineGivesAStableIdOfThirtyTwoHexDigits) {
  const std::string id = qh_platform::hw::machine_install_id();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(qh_platform::hw::machine_install_id(), id);
  const std::string brand = qh_platform::hw::cpu_brand_string();
  // x86 processors give the brand as 48 bytes padded with NULs, and none of the padding may
  // remain.
  EXPECT_LE(brand.size(), 48u);
  EXPECT_EQ(brand.find('\0'), std::string::npos);
}

}  // namespace

}  // namespace QH_TEST_FILE
