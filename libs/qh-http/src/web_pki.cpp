// The standard verifier: OpenSSL's chain building and checks over the system
// store plus extra roots, with the server name checked against the certificate's
// subject alternative names (never its subject CN).
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>

#include "qh_http/tls.hpp"

namespace qh_http {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse_der(DerBytes der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert != nullptr && p != der.data() + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return X509Ptr(cert);
}

class WebPkiVerifier final : public CertVerifier {
 public:
  explicit WebPkiVerifier(X509_STORE* store) : m_store(store) {}
  ~WebPkiVerifier() override { X509_STORE_free(m_store); }

  std::expected<void, CertError> verify_server_cert(const ServerCertificate& cert) const override {
    auto leaf = parse_der(cert.end_entity);
    if (!leaf) return std::unexpected(CertError{CertError::Kind::BadEncoding, "bad certificate encoding"});
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (auto der : cert.intermediates) {
      if (auto c = parse_der(der)) sk_X509_push(chain, c.release());
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    std::expected<void, CertError> result;
    if (ctx == nullptr || X509_STORE_CTX_init(ctx, m_store, leaf.get(), chain) != 1) {
      result = std::unexpected(CertError{CertError::Kind::Rejected, "certificate check could not start"});
    } else {
      X509_STORE_CTX_set_default(ctx, "ssl_server");
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
      // A host written with trailing dots names the same host.
      std::string_view host = cert.server_name;
      while (host.ends_with('.')) host.remove_suffix(1);
      const std::string name(host);
      if (cert.server_name_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
      } else {
        // Names count only in the subject alternative names: a certificate that
        // names the host only in its subject CN is refused.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                                   X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
      }
      if (X509_verify_cert(ctx) != 1) {
        const int code = X509_STORE_CTX_get_error(ctx);
        result = std::unexpected(CertError{CertError::Kind::Rejected, X509_verify_cert_error_string(code)});
      }
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(chain, X509_free);
    return result;
  }

 private:
  X509_STORE* m_store;
};

}  // namespace

namespace {

// The system's trusted roots come from its folder of certificates named by subject
// hash (as `openssl rehash` lays it out): OpenSSL reads the roots of an issuer
// the first time a chain asks for it, so nothing is parsed when a store is made.
// An empty folder means the system's own (SSL_CERT_DIR, else OpenSSL's default);
// a bundle that SSL_CERT_FILE names explicitly is read as well, as OpenSSL's own
// tools do.
void add_system_roots(X509_STORE* store, const std::filesystem::path& folder) {
  if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    if (folder.empty()) {
      X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
    } else {
      X509_LOOKUP_add_dir(lookup, folder.c_str(), X509_FILETYPE_PEM);
    }
  }
  if (folder.empty() && std::getenv(X509_get_default_cert_file_env()) != nullptr) {
    if (X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file())) {
      X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT);
    }
  }
  ERR_clear_error();
}

}  // namespace

std::expected<std::shared_ptr<const CertVerifier>, std::string> make_web_pki_verifier(
    const std::vector<std::filesystem::path>& extra_root_files, bool use_system_store,
    const std::filesystem::path& system_root_folder) {
  if (use_system_store && extra_root_files.empty() && system_root_folder.empty()) {
    // The plain system verifier is immutable: one for the whole process.
    static const std::shared_ptr<const CertVerifier> shared = [] {
      X509_STORE* store = X509_STORE_new();
      if (store == nullptr) return std::shared_ptr<const CertVerifier>();
      add_system_roots(store, {});
      return std::shared_ptr<const CertVerifier>(std::make_shared<WebPkiVerifier>(store));
    }();
    if (!shared) return std::unexpected(std::string("cannot create a certificate store"));
    return shared;
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return std::unexpected(std::string("cannot create a certificate store"));
  if (use_system_store) add_system_roots(store, system_root_folder);
  for (const auto& file : extra_root_files) {
    if (X509_STORE_load_file(store, file.c_str()) != 1) {
      ERR_clear_error();
      X509_STORE_free(store);
      return std::unexpected("cannot read trusted root certificates from " + file.string());
    }
  }
  ERR_clear_error();
  return std::shared_ptr<const CertVerifier>(std::make_shared<WebPkiVerifier>(store));
}

}  // namespace qh_http
