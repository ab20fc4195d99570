/*
 * Derives a stable id for this machine. The firmware's UUID is the identity when it is usable;
 * otherwise host name, processor brand and memory size are joined into one text. That text is
 * hashed, so any change to its format or parts gives the same machine a new id.
 */
#include <qh_platform/machine_id.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <fmt/format.h>
#include <openssl/evp.h>
#include <qh_base/hex.hpp>
#include <qh_base/utf8.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/hw.hpp>

namespace qh_platform::hw {

std::string identity_text(const IdentityParts& parts) {
  if (parts.uuid) return *parts.uuid;
  // Gives text such as "no-mac|pc|Some CPU|8192|linux|x64"; a part that could not be read leaves
  // its place empty, or 0 for the memory.
  return fmt::format("no-mac|{}|{}|{}|linux|x64", parts.host_name, parts.cpu_brand, parts.memory_bytes);
}

std::string machine_id_of(std::string_view identity) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(identity.data(), identity.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  // Only the first 16 of the 32 digest bytes are used, which gives 32 hex digits. A failed digest
  // gives an empty id.
  return qh_base::to_hex(std::span(digest.data(), std::min(size, 16u)));
}

std::string cpu_brand_string() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0x80000000 reports the highest extended leaf; the brand needs the three up to 0x80000004.
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000004u) return {};
  // Three leaves of 16 bytes fill 48, and the last byte stays 0.
  std::array<char, 49> brand{};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &eax, &ebx, &ecx, &edx);
    const unsigned int regs[4] = {eax, ebx, ecx, edx};
    std::memcpy(brand.data() + leaf * 16, regs, 16);
  }
  std::string text(brand.data(), ::strnlen(brand.data(), 48));
  return qh_base::is_valid_utf8(text) ? text : std::string();
#else
  return {};
#endif
}

std::string host_name() {
  std::array<char, 256> name{};
  // One byte is held back because gethostname may leave a cut name without its end mark.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data(), ::strnlen(name.data(), name.size()));
}

std::string machine_install_id() {
  IdentityParts parts;
  parts.uuid = smbios_uuid();
  if (!parts.uuid) {
    parts.host_name = host_name();
    parts.cpu_brand = cpu_brand_string();
    parts.memory_bytes = total_memory_bytes();
  }
  return machine_id_of(identity_text(parts));
}

}  // namespace qh_platform::hw
