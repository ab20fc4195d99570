// The anonymous machine id from which the launcher makes its install id: the
// first 32 hexadecimal digits of the SHA-256 of an identity text.
//
//   qh_platform::hw::machine_install_id()   -> "f7be3359aea5054a4b38729f7032df5b"
//
// The identity text is the machine's SMBIOS UUID (trimmed, case and hyphens as
// read), or, without a usable one, "no-mac|<host name>|<processor brand>|
// <total memory bytes>|linux|x64", a part that cannot be had being empty.
// Blocking (it reads sysfs and the host name); it never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh_platform::hw {

struct IdentityParts {
  std::optional<std::string> uuid{};  // already accepted (accept_uuid); none: the fallback text
  std::string host_name{};
  std::string cpu_brand{};
  std::uint64_t memory_bytes = 0;
};

// The identity text of those parts.
[[nodiscard]] std::string identity_text(const IdentityParts& parts);

// The first 32 of the 64 lowercase hexadecimal digits of SHA-256(text).
[[nodiscard]] std::string machine_id_of(std::string_view identity);

// The processor brand string that CPUID reports (leaves 0x80000002 to
// 0x80000004, cut at the first zero byte); empty when there is none or it is
// not UTF-8.
[[nodiscard]] std::string cpu_brand_string();

// The host name (gethostname), or empty.
[[nodiscard]] std::string host_name();

// The machine id of this machine (smbios_uuid, else the fallback parts).
[[nodiscard]] std::string machine_install_id();

}  // namespace qh_platform::hw
