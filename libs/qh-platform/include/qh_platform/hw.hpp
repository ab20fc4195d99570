// What the machine is: physical memory, its SMBIOS UUID, its video controllers.
//
//   total_memory_bytes()        -> 16'663'814'144
//   smbios_uuid()               -> "4C4C4544-0042-3510-8058-B4C04F383232", or nothing
//   video_controller_names()    -> {"NVIDIA Corporation GA104 [GeForce RTX 3070]"}
//
// All read the kernel's files (sysinfo, sysfs); none of them waits long or fails
// towards the caller. The folders are parameters so that tests use a fake tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh_platform::hw {

// Total physical memory in bytes, as sysinfo reports it (0 when it cannot).
[[nodiscard]] std::uint64_t total_memory_bytes();

// The machine's SMBIOS UUID from <dmi_dir>/product_uuid; nothing when the file
// is absent or unreadable (it is readable by root only on most systems) or
// when the value is rejected by accept_uuid.
[[nodiscard]] std::optional<std::string> smbios_uuid(
    const std::filesystem::path& dmi_dir = "/sys/class/dmi/id");

// White space trimmed from both ends; nothing for an empty text, the all-zero
// UUID or the all-F UUID (any letter case). Any other text is the UUID.
[[nodiscard]] std::optional<std::string> accept_uuid(std::string_view raw);

struct PciSources {
  std::filesystem::path devices = "/sys/bus/pci/devices";
  // The PCI name lists to try in order (Debian's pci.ids, then hwdata's).
  std::vector<std::filesystem::path> name_lists = {"/usr/share/misc/pci.ids",
                                                   "/usr/share/hwdata/pci.ids"};
};

// The names of the display-class PCI devices (class 0x03xxxx), in the order of
// their bus addresses: "<vendor> <device>" with the names from the PCI name
// list, or "Vendor 10de" / "Device 2484" where the list lacks them. Nothing
// when the device folder cannot be listed or a display device cannot be read;
// the empty list when there is no display device.
[[nodiscard]] std::optional<std::vector<std::string>> video_controller_names(const PciSources& sources = {});

}  // namespace qh_platform::hw
