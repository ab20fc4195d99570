/*
 * Reads hardware facts from Linux: the memory size, the firmware's UUID and the names of the
 * display controllers. Small sysfs files are read whole, trimmed and parsed strictly, so odd
 * content counts as no value. Display controllers are first collected as numeric ids, then matched
 * against a name list in one pass, and ids without a name are printed in hex.
 */
#include <qh_base/ascii.hpp>
#include <qh_platform/hw.hpp>

#include <sys/sysinfo.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace qh_platform::hw {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  // For " ab\n" b is 1 and the last kept position 2, so the length is 2 - 1 + 1 = 2.
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}


// Returns at most the first 4096 bytes; anything beyond that is cut off without an error.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the eof and fail bits, which is the normal case here; only
  // bad() marks a real read error.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// A sysfs number such as "0x030000\n".
std::optional<std::uint32_t> read_hex(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::string_view v = trim(*text);
  // from_chars does not accept a "0x" prefix even in base 16, so it is removed first: "0x030000\n"
  // becomes "030000" and then 0x30000.
  if (v.starts_with("0x") || v.starts_with("0X")) v.remove_prefix(2);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
  if (ec != std::errc{} || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return value;
}

// Reads exactly four hex digits at the start and ignores the rest: "1a2b  Name" gives 0x1a2b,
// while "1a2" and "1a 2b" give nullopt.
std::optional<std::uint16_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + 4, value, 16);
  if (ec != std::errc{} || end != s.data() + 4) return std::nullopt;
  return value;
}

struct PciId {
  std::uint16_t vendor;
  std::uint16_t device;
};

// Looks the wanted ids up in the first readable name list:
// "vvvv  Vendor name" lines, each followed by "\tdddd  Device name" lines.
void look_up_names(const std::vector<std::filesystem::path>& lists, const std::vector<PciId>& wanted,
                   std::map<std::uint16_t, std::string>& vendors,
                   std::map<std::uint32_t, std::string>& devices) {
  for (const auto& list : lists) {
    std::ifstream in(list, std::ios::binary);
    // A list that cannot be opened is passed over. The first one that opens is the only one used,
    // even if it lacks some of the wanted ids.
    if (!in) continue;
    std::optional<std::uint16_t> vendor;
    bool vendor_wanted = false;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line.starts_with("C ")) break;  // the device class list follows the vendors
      if (line[0] != '\t') {
        // Each vendor line resets both variables, so the device lines under an unwanted or
        // unreadable vendor are skipped.
        vendor = hex4(line);
        vendor_wanted = vendor && std::any_of(wanted.begin(), wanted.end(),
                                              [&](const PciId& id) { return id.vendor == *vendor; });
        // The name starts at 6, after four digits and two spaces.
        if (vendor_wanted && line.size() > 6) vendors[*vendor] = std::string(trim(line.substr(6)));
      } else if (vendor_wanted && line.size() > 7 && line[1] != '\t') {
        // Lines with two tabs, which describe subsystems, do not get here. One tab, four digits
        // and two spaces put the device name at 7.
        const auto device = hex4(std::string_view(line).substr(1));
        if (device && std::any_of(wanted.begin(), wanted.end(), [&](const PciId& id) {
              return id.vendor == *vendor && id.device == *device;
            }))
          devices[(std::uint32_t{*vendor} << 16) | *device] = std::string(trim(line.substr(7)));
      }
    }
    return;
  }
}

}  // namespace

std::uint64_t total_memory_bytes() {
  struct sysinfo info {};
  // 0 stands for "unknown".
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes, so 1048576 units of 4096 bytes make 4 GiB. It is
  // widened before the product, and a unit of 0 is taken as 1.
  return static_cast<std::uint64_t>(info.totalram) * std::max<std::uint64_t>(info.mem_unit, 1);
}

// Blank text and the two uniform values are refused, since machines that share such a filler would
// all get the same machine id.
std::optional<std::string> accept_uuid(std::string_view raw) {
  const std::string_view uuid = trim(raw);
  if (uuid.empty() || uuid == "00000000-0000-0000-0000-000000000000" ||
      qh_base::iequals(uuid, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"))
    return std::nullopt;
  return std::string(uuid);
}

// product_uuid is usually readable by root only, so nullopt is an ordinary result;
// machine_install_id then falls back to other parts.
std::optional<std::string> smbios_uuid(const std::filesystem::path& dmi_dir) {
  auto text = read_small_file(dmi_dir / "product_uuid");
  if (!text) return std::nullopt;
  return accept_uuid(*text);
}

// Nullopt means the devices could not be listed or identified; an empty list means there is no
// display controller. Two equal cards give two equal names.
std::optional<std::vector<std::string>> video_controller_names(const PciSources& sources) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(sources.devices, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  // An error part way through the listing discards the entries already found.
  if (ec) return std::nullopt;
  // Directory order is unspecified; sorting keeps the result the same from run to run.
  std::sort(entries.begin(), entries.end());

  std::vector<PciId> displays;
  for (const auto& dev : entries) {
    const auto cls = read_hex(dev / "class");
    // The class has three bytes and the top one is the kind of device: 0x030000 >> 16 is 0x03, a
    // display controller. Devices with an unreadable class are skipped.
    if (!cls || (*cls >> 16) != 0x03) continue;
    const auto vendor = read_hex(dev / "vendor");
    const auto device = read_hex(dev / "device");
    // One display with unusable ids fails the whole call. The range check must come before the
    // casts below, which would cut larger values to 16 bits.
    if (!vendor || !device || *vendor > 0xffff || *device > 0xffff) return std::nullopt;
    displays.push_back({static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*device)});
  }

  std::map<std::uint16_t, std::string> vendor_names;
  std::map<std::uint32_t, std::string> device_names;
  if (!displays.empty()) look_up_names(sources.name_lists, displays, vendor_names, device_names);

  std::vector<std::string> names;
  for (const PciId& id : displays) {
    const auto v = vendor_names.find(id.vendor);
    // Must build the key as look_up_names does: vendor 0x1234 and device 0x5678 give 0x12345678.
    // The cast comes first because a 16-bit vendor would otherwise be shifted as a signed int.
    const auto d = device_names.find((std::uint32_t{id.vendor} << 16) | id.device);
    names.push_back(fmt::format("{} {}",
                                v != vendor_names.end() ? v->second : fmt::format("Vendor {:04x}", id.vendor),
                                d != device_names.end() ? d->second : fmt::format("Device {:04x}", id.device)));
  }
  return names;
}

}  // namespace qh_platform::hw
