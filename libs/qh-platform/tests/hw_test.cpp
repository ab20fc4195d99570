/*
 * Checks the hardware queries against a made-up device tree and DMI folder in a scratch directory,
 * so the answers don't depend on the machine that runs the tests. The fixture writes small
 * one-value files and hands their locations over as PciSources; the tests then compare the names
 * or the UUID that come back. A query that fails and one that finds nothing are kept apart: the
 * first gives no value, the second an empty list. The memory test is the exception and reads the
 * running system.
 */
#include <qh_platform/hw.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace qh_platform::hw;

class HwTree : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(m_root / "devices"); }

  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before any query opens it.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // An empty vendor or dev leaves that file out, which is how a test makes an attribute
  // unreadable. Each value ends in a newline that the reader has to strip.
  void device(const std::string& addr, const std::string& cls, const std::string& vendor,
              const std::string& dev) {
    write(m_root / "devices" / addr / "class", cls + "\n");
    if (!vendor.empty()) write(m_root / "devices" / addr / "vendor", vendor + "\n");
    if (!dev.empty()) write(m_root / "devices" / addr / "device", dev + "\n");
  }
  // The first name list is never written, so a name can only come from the second: a missing list
  // must be passed over.
  PciSources sources() const { return {m_root / "devices", {m_root / "missing.ids", m_root / "pci.ids"}}; }

  qh_testkit::ScratchDir m_scratch{"qh-hw"};
  // Must stay below m_scratch, because members are initialised in declaration order.
  fs::path m_root = m_scratch.path();
};

// The traps are the commented-out id, the doubly indented subsystem, and the class line, which
// must end the block of vendor 1234 so that 1111 is not taken for its device.
const char* kPciIds =
    "# comment line\n"
    "#\t1234  not a device\n"
    "8086  Intel Corporation\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "\t\t1028 0a1f  a subsystem, not a device\n"
    "10de  NVIDIA Corporation\n"
    "\t2484  GA104 [GeForce RTX 3070]\n"
    "\t2486  GA104 [GeForce RTX 3060 Ti]\n"
    "1234  Technical Corp.\n"
    "C 03  Display controller\n"
    "\t1111  a class line, not a device of vendor 1234\n";

TEST_F(HwTree, NamesTheDisplayDevicesInBusOrderFromTheNameList) {
  write(m_root / "pci.ids", kPciIds);
  // The devices are created out of order on purpose; the result must be sorted by address, 00:02.0
  // first and 03:00.0 last. Only the leading 03 of the class makes a display, so 0x030200 and
  // 0x038000 count and 0x040300 does not.
  device("0000:02:00.0", "0x030000", "0x1234", "0x1111");  // vendor known, device not
  device("0000:01:00.0", "0x030200", "0x10de", "0x2484");  // 3D controller
  device("0000:00:1f.3", "0x040300", "0x8086", "0xa0c8");  // audio: not a display
  device("0000:00:02.0", "0x030000", "0x8086", "0x9a49");
  device("0000:03:00.0", "0x038000", "0xabcd", "0x0001");  // vendor unknown too
  const auto names = video_controller_names(sources());
  ASSERT_TRUE(names);
  // Vendor and device fall back separately: 1234 is named but its 1111 is not, and for abcd both
  // ids stand, without 0x and with leading zeros kept.
  EXPECT_EQ(*names, (std::vector<std::string>{
                        "Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]",
                        "NVIDIA Corporation GA104 [GeForce RTX 3070]",
                        "Technical Corp. Device 1111",
                        "Vendor abcd Device 0001",
                    }));
}

TEST_F(HwTree, WithoutANameListTheIdsStand) {
  device("0000:00:02.0", "0x030000", "0x8086", "0x9a49");
  const auto names = video_controller_names(sources());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"Vendor 8086 Device 9a49"});
}

TEST_F(HwTree, NoDisplayDeviceGivesTheEmptyListAndUnreadableOnesGiveNothing) {
  device("0000:00:1f.3", "0x040300", "0x8086", "0xa0c8");
  auto names = video_controller_names(sources());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());

  device("0000:00:02.0", "0x030000", "0x8086", "0x9a49");
  device("0000:01:00.0", "0x030000", "", "0x2484");  // vendor unreadable: the whole list is spoilt
  EXPECT_FALSE(video_controller_names(sources()));

  // A device folder that is missing is a failure, not an empty list.
  EXPECT_FALSE(video_controller_names({m_root / "no-such-dir", {}}));
}

TEST_F(HwTree, SmbiosUuidIsTrimmedAndPlaceholdersAreRejected) {
  // Letter case is kept in accepted values but ignored when the all-f text is refused. Zeros that
  // end in a 1 are no longer the placeholder.
  const struct {
    std::string raw;
    std::optional<std::string> uuid;
  } cases[] = {
      {"  4c4c4544-0042-3510-8058-B4C04F383232 \n", "4c4c4544-0042-3510-8058-B4C04F383232"},
      {"00000000-0000-0000-0000-000000000000\n", std::nullopt},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff\n", std::nullopt},
      {"FFFFFFFF-ffff-FFFF-ffff-FFFFFFFFFFFF", std::nullopt},
      {" \n", std::nullopt},
      {"", std::nullopt},
      {"03000200-0400-0500", "03000200-0400-0500"},  // any other text, any length
      {"00000000-0000-0000-0000-0000000000001", "00000000-0000-0000-0000-0000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(accept_uuid(c.raw), c.uuid);
    write(m_root / "dmi" / "product_uuid", c.raw);
    EXPECT_EQ(smbios_uuid(m_root / "dmi"), c.uuid);
  }
}

TEST_F(HwTree, AbsentOrUnreadableUuidFileGivesNothing) {
  EXPECT_FALSE(smbios_uuid(m_root / "dmi"));
  // Linux lets a folder be opened for reading and fails the read itself, so this takes another way
  // to failure than the missing file above.
  fs::create_directories(m_root / "dmi" / "product_uuid");  // a folder where the file belongs
  EXPECT_FALSE(smbios_uuid(m_root / "dmi"));
}

TEST(TotalMemory, MatchesTheKernelsMemTotal) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  // Takes the first word of each line and drops the rest until the wanted key turns up.
  while (meminfo >> key) {
    if (key == "MemTotal:") {
      meminfo >> kib;
      break;
    }
    meminfo.ignore(256, '\n');
  }
  ASSERT_GT(kib, 0u);
  // The kernel counts in units of 1024 bytes, so 16384 there means 16777216 bytes.
  EXPECT_EQ(total_memory_bytes(), kib * 1024);
}

}  // namespace

}  // namespace QH_TEST_FILE
