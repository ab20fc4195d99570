// An Ed448 signer standing in for the community's signing setup, for tests and the
// stand-in launcher service.
//
//   auto signer = qh_testkit::Signer::generate();
//   qh_security::configure_public_key(signer.public_key_text());   // or pass signer.public_key()
//   const auto& trusted = qh_testkit::Signer::process_trusted();    // both steps, once per process
//   auto manifest = signer.sign_manifest(nlohmann::ordered_json::parse(body));  // fills "signatures"
//   auto servers = signer.sign_server_list(list);                              // sets "signature"
//
// The sign_* functions build each answer's canonical text from the JSON as the
// launcher reads it and add the signature; the *_text functions give those texts.
// Keys are made fresh at test time; none is stored in the repository.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qh_security/signature.hpp"

struct evp_pkey_st;

namespace qh_testkit {

class Signer {
 public:
  // A fresh key pair.
  [[nodiscard]] static Signer generate();
  // The one signer whose public key this process trusts: made and configured as the
  // launcher's key on first use (a process sets its key only once).
  [[nodiscard]] static const Signer& process_trusted();
  // A key pair from a PEM private key (PKCS #8), as written by private_key_pem.
  [[nodiscard]] static std::expected<Signer, std::string> from_private_key_pem(std::string_view pem);

  [[nodiscard]] std::string private_key_pem() const;
  // Base64 of the 69-byte SubjectPublicKeyInfo: the launcher's configured key text.
  [[nodiscard]] std::string public_key_text() const;
  [[nodiscard]] std::vector<std::uint8_t> public_key_raw() const;  // the 57-byte point
  [[nodiscard]] qh_security::PublicKey public_key() const;

  // Base64 of the 114-byte pure Ed448 signature of the text's bytes.
  [[nodiscard]] std::string sign(std::string_view text) const;

  // The answers with their signatures in place ("signatures" for the manifest,
  // "signature" for the others); an answer that the launcher could not read as its
  // record gives the reader's message.
  [[nodiscard]] std::expected<nlohmann::ordered_json, std::string> sign_manifest(nlohmann::ordered_json manifest) const;
  [[nodiscard]] nlohmann::ordered_json sign_asset_index(nlohmann::ordered_json index) const;
  [[nodiscard]] nlohmann::ordered_json sign_start_command(nlohmann::ordered_json command) const;
  [[nodiscard]] nlohmann::ordered_json sign_launcher_version(nlohmann::ordered_json answer) const;
  [[nodiscard]] nlohmann::ordered_json sign_addon_list(nlohmann::ordered_json list) const;
  [[nodiscard]] nlohmann::ordered_json sign_server_list(nlohmann::ordered_json list) const;

 private:
  std::shared_ptr<evp_pkey_st> m_key;
};

// The canonical texts of the answers, read from their JSON.
[[nodiscard]] std::expected<std::string, std::string> manifest_section_text(const nlohmann::ordered_json& manifest,
                                                                            std::string_view section);
[[nodiscard]] std::string asset_index_text(const nlohmann::ordered_json& index);
[[nodiscard]] std::string addon_list_text(const nlohmann::ordered_json& list);
[[nodiscard]] std::string server_list_text(const nlohmann::ordered_json& list);

}  // namespace qh_testkit
