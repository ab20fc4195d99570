// The verifier hook on each new connection's SSL_CTX: OpenSSL calls
// on_verify_chain instead of its own chain check, and the configured
// CertVerifier decides. A refusal is recorded on the transfer that connects.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <vector>

#include "client_core.hpp"

namespace qh_http::detail {
namespace {

// Owned by the SSL_CTX through its ex-data and also passed to the callback as its argument. The
// transfer is held weakly, so that a connection's SSL_CTX does not keep a finished transfer alive.
struct VerifyContext {
  std::shared_ptr<const CertVerifier> verifier;
  std::string server_name;
  bool server_name_is_ip = false;
  std::weak_ptr<Transfer> transfer;
};

void free_context(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<VerifyContext*>(ptr); }

// The index must be reserved once per process, which the static ensures. Registering free_context
// with it makes OpenSSL delete the VerifyContext when its SSL_CTX is freed.
int context_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_context);
  return index;
}

std::vector<unsigned char> to_der(X509* cert) {
  std::vector<unsigned char> out;
  // The first call only measures. The second moves its pointer past the bytes written, hence the
  // copy in p. A certificate that cannot be encoded yields an empty vector.
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return out;
  out.resize(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

int on_verify_chain(X509_STORE_CTX* store_ctx, void* arg) {
  auto* ctx = static_cast<VerifyContext*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  if (leaf == nullptr) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  const auto leaf_der = to_der(leaf);
  std::vector<std::vector<unsigned char>> others;
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store_ctx)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* c = sk_X509_value(chain, i);
      // The untrusted stack can hold the leaf too; it is skipped so that intermediates lists only
      // the others.
      if (X509_cmp(c, leaf) == 0) continue;
      others.push_back(to_der(c));
    }
  }
  ServerCertificate cert;
  cert.end_entity = leaf_der;
  for (const auto& o : others) cert.intermediates.emplace_back(o);
  cert.server_name = ctx->server_name;
  cert.server_name_is_ip = ctx->server_name_is_ip;

  std::expected<void, CertError> verdict =
      ctx->verifier ? ctx->verifier->verify_server_cert(cert)
                    : std::unexpected(CertError{CertError::Kind::Rejected, "no certificate verifier"});
  if (verdict) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
    return 1;
  }
  int code = X509_V_ERR_CERT_REJECTED;
  if (verdict.error().kind == CertError::Kind::ApplicationVerificationFailure) code = X509_V_ERR_APPLICATION_VERIFICATION;
  // Returning 0 fails the handshake; Transfer::error_for then finds this verdict and reports the
  // failure as Tls with the reason attached.
  if (auto transfer = ctx->transfer.lock()) transfer->set_cert_error(verdict.error());
  X509_STORE_CTX_set_error(store_ctx, code);
  return 0;
}

}  // namespace

CURLcode install_verifier(void* ssl_ctx, const std::shared_ptr<const CertVerifier>& verifier,
                          const std::shared_ptr<Transfer>& transfer) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* data = new VerifyContext{verifier, transfer->server_name(), transfer->server_name_is_ip(), transfer};
  const int index = context_index();
  // SSL_CTX_set_ex_data does not free the pointer it replaces, so a context from an earlier call
  // on the same SSL_CTX is deleted here.
  delete static_cast<VerifyContext*>(SSL_CTX_get_ex_data(ctx, index));
  SSL_CTX_set_ex_data(ctx, index, data);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &on_verify_chain, data);
  return CURLE_OK;
}

}  // namespace qh_http::detail
