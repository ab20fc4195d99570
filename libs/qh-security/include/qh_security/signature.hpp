// Ed448 signatures of the community over the launcher's canonical texts.
//
//   qh_security::configure_public_key(config.signing_public_key);  // once, at start-up
//   if (qh_security::verify_signature(text, answer_signature)) { ... }
//
// The public key is the community's Ed448 key as the base64 text (92 characters) of
// its SubjectPublicKeyInfo; the last 57 decoded bytes are the key. It is loaded once per
// process, on the first verification, and kept, also when it is unusable; then every
// verification in the process is false. Verification is pure Ed448 (RFC 8032, empty
// context) over the text's UTF-8 bytes; it never throws and never logs.
//
// Tests and tools that hold a key of their own pass a PublicKey explicitly.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

struct evp_pkey_st;

namespace qh_security {

// The refusals of signed objects, with the texts shown to the player.
struct SignatureError {
  enum class Kind {
    ManifestUnsigned,        // "Манифест не подписан"
    SectionUnsigned,         // "Раздел манифеста '<section>' не подписан"
    SectionInvalid,          // "Недействительная подпись раздела манифеста '<section>'"
    StartCommandUnsigned,    // "Команда запуска не подписана"
    StartCommandInvalid,     // "Недействительная подпись команды запуска"
    LauncherVersionInvalid,  // "Недействительная подпись ответа launcher-version"
    AssetIndexInvalid,       // "Индекс ассетов не подписан или подпись недействительна"
    AddonListInvalid,        // "Список аддонов не подписан или подпись недействительна"
  };
  Kind kind = Kind::ManifestUnsigned;
  std::string section;  // for SectionUnsigned and SectionInvalid

  friend bool operator==(const SignatureError&, const SignatureError&) = default;
};

[[nodiscard]] std::string to_string(const SignatureError& error);

// An Ed448 public key, or the mark that the configured key is unusable.
class PublicKey {
 public:
  PublicKey() = default;  // unusable

  // From the configured text: lenient base64, at least 57 bytes, the last 57 an
  // encoded curve point other than the neutral one. Anything else is unusable.
  [[nodiscard]] static PublicKey from_text(std::string_view base64_text);
  // From the 57 bytes of an encoded point.
  [[nodiscard]] static PublicKey from_raw(std::span<const std::uint8_t> encoded_point);

  [[nodiscard]] bool usable() const { return m_key != nullptr; }

  // True only for a valid signature (lenient base64, exactly 114 bytes) of the
  // message's bytes under this key.
  [[nodiscard]] bool verify(std::string_view message, std::string_view signature_base64) const;

 private:
  std::shared_ptr<evp_pkey_st> m_key;
};

// The compiled-in key text (the CMake cache variable QH_ED448_PUBLIC_KEY; empty when
// the build was not given one, which leaves every signature check failing).
[[nodiscard]] std::string_view built_in_public_key();

enum class KeyConfigured { Yes, AlreadyLoaded };

// Sets the key text that the one-time load will read (the built-in text until then).
// After the first load the process keeps its key: AlreadyLoaded, nothing changes.
[[nodiscard]] KeyConfigured configure_public_key(std::string base64_text);

// The process-wide key, loaded from the configured text on first use and kept.
[[nodiscard]] const PublicKey& load_public_key();

// verify_signature(message, signature) with the process-wide key.
[[nodiscard]] bool verify_signature(std::string_view message, std::string_view signature_base64);
[[nodiscard]] bool verify_signature(const PublicKey& key, std::string_view message,
                                    std::string_view signature_base64);

// The launcher-version answer: false when it carries no usable "signature" (unsigned,
// for the update check to judge), true when the signature over its canonical JSON
// without "signature" is valid, LauncherVersionInvalid when it is not.
[[nodiscard]] std::expected<bool, SignatureError> verify_launcher_version(const nlohmann::ordered_json& answer);
[[nodiscard]] std::expected<bool, SignatureError> verify_launcher_version(const PublicKey& key,
                                                                          const nlohmann::ordered_json& answer);

}  // namespace qh_security
