// Test certificates made at test time: a CA and leaf certificates it signs.
//
//   auto ca = qh_testkit::TestCa::create("Test Root");
//   auto leaf = ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}});
//   leaf.cert_pin();  // SHA-256 of the certificate DER, lowercase hex
//   leaf.spki_pin();  // SHA-256 of the SubjectPublicKeyInfo DER, lowercase hex
//
// Keys are EC P-256 so that making them costs microseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qh_testkit {

struct TestCert {
  std::string cert_pem;   // the leaf followed by its issuer chain (without the root)
  std::string key_pem;    // PKCS#8 private key
  std::string cert_der;   // the leaf alone
  std::string spki_der;   // the leaf's SubjectPublicKeyInfo

  [[nodiscard]] std::string cert_pin() const;
  [[nodiscard]] std::string spki_pin() const;
};

// Whether the leaf names its hosts in a subject alternative name extension. A
// leaf without one names its host only in the subject CN, which verifiers must
// not accept.
enum class AltNames : std::uint8_t { Include, Omit };

struct LeafOptions {
  std::vector<std::string> dns = {};
  std::vector<std::string> ips = {};
  // Validity relative to now; an end in the past makes an expired certificate.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{24 * 3600};
  // Reuse the key of another certificate (same SPKI pin, different certificate pin).
  std::string key_pem = {};
  // The subject CN; empty means the first DNS name, else the first IP, else "leaf".
  std::string common_name = {};
  AltNames alt_names = AltNames::Include;
};

class TestCa {
 public:
  [[nodiscard]] static TestCa create(const std::string& common_name);
  [[nodiscard]] TestCert issue(const LeafOptions& options) const;
  [[nodiscard]] const std::string& cert_pem() const { return m_cert_pem; }
  // Writes the CA certificate as PEM and returns the path.
  std::filesystem::path write_pem(const std::filesystem::path& path) const;
  // Writes the CA certificate into a folder of trusted roots named by subject
  // hash (<hash>.0, as `openssl rehash` names it) and returns the file's path.
  std::filesystem::path write_hashed(const std::filesystem::path& folder) const;

 private:
  std::string m_cert_pem;
  std::string m_key_pem;
};

// Lowercase hex SHA-256 of bytes.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace qh_testkit
