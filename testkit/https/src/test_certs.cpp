// Test CA and leaf certificates through OpenSSL 3.
#include "qh_base/hex.hpp"
#include "qh_testkit/test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qh_testkit {
namespace {

// One deleter serves the three OpenSSL handle types that Ptr holds: the pointer's type picks the
// overload, so a further handle type needs its own overload here first.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Callers pass a comparison, not the raw result, because success differs by call: 1 from the PEM
// writers, a positive length from i2d_X509, a non-null pointer from the readers.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Ptr<EVP_PKEY> new_key() {
  Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "keygen");
  return key;
}

// Copies the text out, because BIO_get_mem_data only points into a buffer that the BIO still owns,
// and the callers free their BIO on return.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The null cipher and password arguments leave the key unencrypted, so key_from_pem can read it
// back without a passphrase.
std::string key_to_pem(EVP_PKEY* key) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  return bio_text(bio.get());
}

std::string cert_to_pem(X509* cert) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "cert pem");
  return bio_text(bio.get());
}

Ptr<EVP_PKEY> key_from_pem(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

Ptr<X509> cert_from_pem(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read cert");
  return cert;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". Through ctx, "hash"
// is worked out from the public key of cert and "keyid:always" from the issuer's subject key
// identifier, so both must be set before the call.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy of its own, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// Fills in all but the extensions and the signature. The caller adds the extensions first and
// signs last, since the signature covers them. A null issuer makes the certificate name itself as
// issuer. Both times are offsets from now: -3600 means valid since an hour ago.
Ptr<X509> make_cert(const std::string& cn, EVP_PKEY* key, X509* issuer,
                    std::chrono::seconds not_before, std::chrono::seconds not_after) {
  Ptr<X509> cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer within 16 bytes: a first byte of 0xFF becomes 0x7F,
  // where 0xFF would need a zero byte in front to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(not_after.count()));
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
  return qh_base::to_hex(std::span<const unsigned char>(md, len));
}

std::string TestCert::cert_pin() const { return sha256_hex(cert_der); }
std::string TestCert::spki_pin() const { return sha256_hex(spki_der); }

TestCa TestCa::create(const std::string& common_name) {
  auto key = new_key();
  auto cert = make_cert(common_name, key.get(), nullptr, std::chrono::seconds(-3600),
                        std::chrono::seconds(10 * 24 * 3600));
  add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Leaves take their authority key identifier from this one; without it, "keyid:always" in issue
  // would fail.
  add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign ca");
  TestCa ca;
  ca.m_cert_pem = cert_to_pem(cert.get());
  ca.m_key_pem = key_to_pem(key.get());
  return ca;
}

TestCert TestCa::issue(const LeafOptions& options) const {
  auto ca_cert = cert_from_pem(m_cert_pem);
  auto ca_key = key_from_pem(m_key_pem);
  // Passing the same key again gives certificates that share one spki_pin, while the random serial
  // still makes their cert_pin differ.
  auto key = options.key_pem.empty() ? new_key() : key_from_pem(options.key_pem);
  const std::string cn = !options.common_name.empty() ? options.common_name
                         : !options.dns.empty() ? options.dns.front() : (!options.ips.empty() ? options.ips.front() : "leaf");
  auto cert = make_cert(cn, key.get(), ca_cert.get(), options.not_before, options.not_after);
  std::string san;
  auto add_name = [&](std::string_view kind, const std::string& value) {
    if (!san.empty()) san.push_back(',');
    san.append(kind);
    san.append(value);
  };
  for (const auto& d : options.dns) add_name("DNS:", d);
  for (const auto& ip : options.ips) add_name("IP:", ip);
  add_ext(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty() && options.alt_names == AltNames::Include) add_ext(cert.get(), ca_cert.get(), NID_subject_alt_name, san);
  add_ext(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign leaf");

  TestCert out;
  out.cert_pem = cert_to_pem(cert.get());
  out.key_pem = key_to_pem(key.get());
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  check(len > 0, "leaf der");
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  // i2d_PUBKEY allocates a buffer only when it is given a null pointer; without this reset it
  // would write into the memory just freed.
  der = nullptr;
  len = i2d_PUBKEY(key.get(), &der);
  check(len > 0, "spki der");
  out.spki_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::filesystem::path TestCa::write_pem(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << m_cert_pem;
  check(out.good(), "write ca pem");
  return path;
}

std::filesystem::path TestCa::write_hashed(const std::filesystem::path& folder) const {
  auto cert = cert_from_pem(m_cert_pem);
  char name[16];
  // OpenSSL finds a CA in a folder by its subject hash in eight hex digits, then a dot and a
  // counter. The counter is fixed at 0 here, so a second CA with the same subject replaces the
  // first in that folder. The name needs 11 bytes with its terminator.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  std::filesystem::create_directories(folder);
  return write_pem(folder / name);
}

}  // namespace qh_testkit
