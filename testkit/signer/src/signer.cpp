#include "qh_testkit/signer.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "qh_base/try.hpp"
#include "qh_security/base64.hpp"
#include "qh_security/canon.hpp"

namespace qh_testkit {
namespace {

using Json = nlohmann::ordered_json;

void set_signature(Json& object, std::string signature) {
  if (!object.is_object()) object = Json::object();
  object["signature"] = std::move(signature);
}

}  // namespace

Signer Signer::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448");
  if (key == nullptr) throw std::runtime_error("Ed448 key generation failed");
  Signer s;
  s.m_key.reset(key, EVP_PKEY_free);
  return s;
}

const Signer& Signer::process_trusted() {
  static const Signer trusted = [] {
    Signer made = generate();
    (void)qh_security::configure_public_key(made.public_key_text());
    return made;
  }();
  return trusted;
}

std::expected<Signer, std::string> Signer::from_private_key_pem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected(std::string("out of memory"));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED448) {
    EVP_PKEY_free(key);
    return std::unexpected(std::string("not an Ed448 private key"));
  }
  Signer s;
  s.m_key.reset(key, EVP_PKEY_free);
  return s;
}

std::string Signer::private_key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr && PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return out;
}

std::vector<std::uint8_t> Signer::public_key_raw() const {
  std::vector<std::uint8_t> out(57);
  std::size_t n = out.size();
  if (EVP_PKEY_get_raw_public_key(m_key.get(), out.data(), &n) != 1) throw std::runtime_error("no public key");
  out.resize(n);
  return out;
}

std::string Signer::public_key_text() const {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(m_key.get(), &der);
  if (n <= 0) throw std::runtime_error("public key encoding failed");
  std::string text = qh_security::encode_base64(std::span<const std::uint8_t>(der, static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return text;
}

qh_security::PublicKey Signer::public_key() const { return qh_security::PublicKey::from_raw(public_key_raw()); }

std::string Signer::sign(std::string_view text) const {
  std::vector<std::uint8_t> sig(114);
  std::size_t n = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr &&
                  EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, m_key.get(), nullptr) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed448 signing failed");
  sig.resize(n);
  return qh_security::encode_base64(sig);
}

std::expected<Json, std::string> Signer::sign_manifest(Json manifest) const {
  if (!manifest.is_object()) return std::unexpected(std::string("only a manifest written as an object can be signed"));
  Json signatures = Json::object();
  for (const std::string_view section : qh_security::canon::kManifestSections) {
    auto text = QH_TRY(manifest_section_text(manifest, section));
    signatures[std::string(section)] = sign(text);
  }
  manifest["signatures"] = std::move(signatures);
  return manifest;
}

Json Signer::sign_asset_index(Json index) const {
  set_signature(index, sign(asset_index_text(index)));
  return index;
}

Json Signer::sign_start_command(Json command) const {
  set_signature(command, sign(qh_security::canon::canonical_json_without_signature(command)));
  return command;
}

Json Signer::sign_launcher_version(Json answer) const { return sign_start_command(std::move(answer)); }

Json Signer::sign_addon_list(Json list) const {
  set_signature(list, sign(addon_list_text(list)));
  return list;
}

Json Signer::sign_server_list(Json list) const {
  set_signature(list, sign(server_list_text(list)));
  return list;
}

}  // namespace qh_testkit
