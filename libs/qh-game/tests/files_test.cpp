/*
 * Checks the launcher's file and hardware helpers: collecting .jar files, telling the GPU vendor
 * from device names, remembering that vendor, and keeping a crash text for later. A vendor lookup
 * asks the in-memory GpuVendorCell first, then gpu-vendor.json in the data folder, and queries the
 * display devices last. The tests count the queries to see which of these answered, and use a
 * fresh cell where the file or the query has to be reached. The crash text goes through
 * last_crash.txt, which is written by one call and used up by the next.
 */
#include <qh_game/files.hpp>

#include <atomic>
#include <functional>

#include <qh_platform/hw.hpp>

#include <gtest/gtest.h>

#include "support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace qh_game;
using game_test::Scratch;
using game_test::slurp;
using game_test::write;

TEST(VideoControllerNames, ReadsThisMachinesDisplayDevices) {
  // The devices differ between machines, so the result is compared with the platform call and not
  // with a fixed list.
  EXPECT_EQ(files::video_controller_names(), qh_platform::hw::video_controller_names());
}

TEST(ListFilesRecursive, SortedDepthFirstWithoutLinks) {
  Scratch s;
  const fs::path lib = s / "libraries";
  // Only names ending in lower-case .jar count: x.JAR, jar and readme.txt are left out, while a
  // file named just .jar is kept.
  for (const char* f : {"b.jar", "A.jar", "a/z.jar", "readme.txt", "x.JAR", ".jar", "jar", "a/deep/q.jar"})
    write(lib / f, "x");
  write(s / "outside/o.jar", "x");
  // Both links lead to a jar outside the tree, so following either one would add an entry to the
  // result.
  fs::create_directory_symlink(s / "outside", lib / "linkdir");
  fs::create_symlink(s / "outside/o.jar", lib / "link.jar");
  std::vector<fs::path> out;
  ASSERT_TRUE(files::list_files_recursive(lib, out));
  // Names sort by byte value, so A.jar comes before the folder a. A folder's content stands where
  // its name sorts: a/deep/q.jar and a/z.jar come before b.jar.
  EXPECT_EQ(out, (std::vector<fs::path>{lib / ".jar", lib / "A.jar", lib / "a/deep/q.jar", lib / "a/z.jar",
                                        lib / "b.jar"}));
}

TEST(ListFilesRecursive, UnlistableFolderGivesScandir) {
  Scratch s;
  std::vector<fs::path> out;
  auto missing = files::list_files_recursive(s / "nope", out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().op, "scandir");
  EXPECT_EQ(missing.error().path, s / "nope");
  EXPECT_EQ(missing.error().errno_code(), "ENOENT");
  // The caller's list stays empty when the top folder cannot be read.
  EXPECT_TRUE(out.empty());
}

TEST(GpuVendor, NamesTable) {
  // Names without a brand are matched by PCI vendor id: 10de is NVIDIA, 8086 Intel and 1002 AMD.
  // When Intel and NVIDIA both appear, as in the first row, the answer is Intel.
  const struct {
    std::vector<std::string> names;
    GpuVendor expected;
  } cases[] = {
      {{"Intel(R) UHD Graphics", "NVIDIA GeForce RTX 3070"}, GpuVendor::Intel},
      {{"AMD Radeon(TM) Graphics"}, GpuVendor::Amd},
      {{"Radeon Pro"}, GpuVendor::Amd},
      {{"Microsoft Basic Display Adapter"}, GpuVendor::Undetected},
      {{"Vendor 10de Device 2484"}, GpuVendor::Nvidia},
      {{"Vendor 8086 Device 9a49"}, GpuVendor::Intel},
      {{"Vendor 1002 Device 73bf"}, GpuVendor::Amd},
      {{}, GpuVendor::Undetected},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined, so the row without names needs a label of its own.
    SCOPED_TRACE(c.names.empty() ? "none" : c.names.front());
    EXPECT_EQ(files::vendor_from_names(c.names), c.expected);
  }
}

TEST(GpuVendor, CellFileAndQuery) {
  Scratch s;
  // Shared by the blocks below, so the count runs on: 1 after the first block, 2 after the second,
  // and still 2 after the third.
  std::atomic<int> queries{0};
  std::vector<std::string> answer = {"Microsoft Basic Display Adapter"};
  // Captures by reference, so a later change of answer alters what the next query returns.
  const files::VideoControllerQuery query = [&]() -> std::optional<std::vector<std::string>> {
    ++queries;
    return answer;
  };
  {  // Undetected: remembered, nothing written
    files::GpuVendorCell cell;
    EXPECT_EQ(files::detect_gpu_vendor_cached(cell, s.path(), "T", query), GpuVendor::Undetected);
    // 3 is how the cell records Undetected. The call below is answered from it, which is why the
    // count stays at 1.
    EXPECT_EQ(cell.value, 3);
    EXPECT_EQ(files::detect_gpu_vendor_cached(cell, s.path(), "T", query), GpuVendor::Undetected);
    EXPECT_EQ(queries, 1);
    EXPECT_FALSE(fs::exists(s / "gpu-vendor.json"));
  }
  {  // a file in upper case is not accepted and is rewritten
    write(s / "gpu-vendor.json", R"({"vendor":"NVIDIA","detectedAt":"x"})");
    answer = {"NVIDIA GeForce GTX 1060"};
    files::GpuVendorCell cell;
    // The rejected file leads to a query, and the time passed in goes unchanged into detectedAt.
    EXPECT_EQ(files::detect_gpu_vendor_cached(cell, s.path(), "2026-03-01T18:05:09.123Z", query), GpuVendor::Nvidia);
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(slurp(s / "gpu-vendor.json"), R"({"vendor":"nvidia","detectedAt":"2026-03-01T18:05:09.123Z"})");
  }
  {  // a good file answers without a query, however old
    // The file begins with a UTF-8 byte order mark, which must not keep the JSON from being read.
    write(s / "gpu-vendor.json", "\xEF\xBB\xBF{\"vendor\":\"amd\",\"detectedAt\":\"2001-01-01T00:00:00.000Z\"}");
    files::GpuVendorCell cell;
    EXPECT_EQ(files::detect_gpu_vendor_cached(cell, s.path(), "T", query), GpuVendor::Amd);
    EXPECT_EQ(queries, 2);
  }
  {  // a failed query is Undetected
    // Otherwise the amd file of the block above would answer and the failing query would never
    // run.
    fs::remove(s / "gpu-vendor.json");
    files::GpuVendorCell cell;
    EXPECT_EQ(files::detect_gpu_vendor_cached(cell, s.path(), "T", [] { return std::nullopt; }), GpuVendor::Undetected);
  }
}

TEST(GpuVendor, FromAFakeSysfsTree) {
  Scratch s;
  // A display device whose vendor the name list lacks is named by id.
  write(s / "devices/0000:01:00.0/class", "0x030000\n");
  write(s / "devices/0000:01:00.0/vendor", "0x10de\n");
  write(s / "devices/0000:01:00.0/device", "0x2484\n");
  // PCI class 06 is a bridge, not a display device, so it must be passed over. If it counted, an
  // Intel name would join the list and win over NVIDIA, as in the names table.
  write(s / "devices/0000:00:1f.0/class", "0x060100\n");
  write(s / "devices/0000:00:1f.0/vendor", "0x8086\n");
  write(s / "devices/0000:00:1f.0/device", "0x0001\n");
  write(s / "pci.ids", "1234  Someone\n");
  const qh_platform::hw::PciSources sources{s / "devices", {s / "pci.ids"}};
  files::GpuVendorCell cell;
  // No gpu-vendor.json was put in this data folder and the cell is new, so the query over the fake
  // tree has to answer.
  EXPECT_EQ(files::detect_gpu_vendor_cached(cell, s / "data", "T",
                                            [&] { return qh_platform::hw::video_controller_names(sources); }),
            GpuVendor::Nvidia);
}

TEST(LastCrash, WrittenThenTakenOnce) {
  Scratch s;
  files::write_last_crash(s.path(), "boom\n\nRuntime: 3s, Exit code: 1");
  EXPECT_EQ(files::take_last_crash(s.path()), "boom\n\nRuntime: 3s, Exit code: 1");
  // The first take used up the stored text, so the same crash is not reported twice.
  EXPECT_EQ(files::take_last_crash(s.path()), std::nullopt);
  // A folder in the file's place: the write fails (logged), nothing is taken.
  fs::create_directory(s / "last_crash.txt");
  files::write_last_crash(s.path(), "x");
  EXPECT_EQ(files::take_last_crash(s.path()), std::nullopt);
}

// A link planted where a state file goes is replaced, never written through: the
// file it points at keeps its bytes.
TEST(StateFiles, ALinkInTheirPlaceIsReplacedNotFollowed) {
  struct {
    const char* name;
    std::function<void(const fs::path&)> write;
  } cases[] = {
      {"last_crash.txt", [](const fs::path& dir) { files::write_last_crash(dir, "boom"); }},
      {"gpu-vendor.json",
       [](const fs::path& dir) {
         // A new cell holds no vendor yet, so the lookup has to go on to the file and the query.
         files::GpuVendorCell cell;
         (void)files::detect_gpu_vendor_cached(cell, dir, "T", [] {
           return std::optional<std::vector<std::string>>(std::vector<std::string>{"NVIDIA GeForce"});
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::create_directories(s / "data");
    // This is not JSON, so reading it through the link yields no vendor, and the lookup goes on to
    // write its own file.
    write(s / "victim", "precious");
    fs::create_symlink(s / "victim", s / "data" / c.name);
    c.write(s / "data");
    EXPECT_EQ(slurp(s / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(s / "data" / c.name));
    // Proves that new content arrived under this name, not merely that the link is gone.
    EXPECT_NE(slurp(s / "data" / c.name), "precious");
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
