/*
 * Fetches the metadata of a sync and downloads single files against an expected hash. Each
 * metadata method of SyncSession goes through a slot of its own, so prefetches, background plans
 * and steps ask in one place. The fetch functions report transport and parsing errors as Api
 * errors, and the manifest and the asset index must also pass their signature check before they
 * are returned. session::download_verified handles the files themselves and passes finished ones
 * on to be flushed.
 */
#include "qh_sync/session.hpp"

#include "qh_log/log.hpp"
#include "qh_security/canon.hpp"
#include "qh_sync/flush.hpp"

namespace qh_sync {

namespace {

// The values are matched by position, so their order here has to follow the order of the members
// in RequestBounds.
qh_net::api::RequestBounds api_bounds(const SyncSession& session) {
  return {session.timing.api_timeout, session.timing.api_deadline, session.timing.api_low_speed};
}

// One fetch of "/meta/manifest": read strictly, verified section by section; nothing
// that fails is returned.
asio::awaitable<std::expected<FileManifest, SyncError>> fetch_manifest(const SyncSession* session) {
  auto body = co_await qh_net::api::get_bytes(api_bounds(*session), session->api, "/meta/manifest");
  if (!body) co_return std::unexpected(SyncError{SyncError::Api{body.error()}});
  auto manifest = FileManifest::deserialize(std::string_view(*body));
  if (!manifest) co_return std::unexpected(SyncError{SyncError::Api{qh_net::api::json_error(manifest.error())}});
  // Verification works on the parsed sections, so it comes after parsing. A refusal leaves as an
  // error, and callers of manifest() never receive the sections that failed.
  if (auto verified = qh_security::canon::verify_manifest_sections(*manifest); !verified) {
    co_return std::unexpected(SyncError{SyncError::Signature{verified.error()}});
  }
  qh_log::info("[Security] Manifest signatures verified (5 sections, version={})", manifest->version.value_or(""));
  co_return std::move(*manifest);
}

// One fetch of "/meta/client", read strictly; the description is not signed.
asio::awaitable<std::expected<ClientFileResponse, SyncError>> fetch_client(const SyncSession* session) {
  auto body = co_await qh_net::api::get_bytes(api_bounds(*session), session->api, "/meta/client");
  if (!body) co_return std::unexpected(SyncError{SyncError::Api{body.error()}});
  auto answer = ClientFileResponse::deserialize(std::string_view(*body));
  // A parsing error must stay an Api error too: SyncSession::client takes exactly that alternative
  // out of the error, and std::get would throw for another kind.
  if (!answer) co_return std::unexpected(SyncError{SyncError::Api{qh_net::api::json_error(answer.error())}});
  co_return std::move(*answer);
}

// One fetch of "/meta/libraries", read strictly; the list is not signed.
asio::awaitable<std::expected<std::vector<LibraryFile>, SyncError>> fetch_libraries(const SyncSession* session) {
  auto body = co_await qh_net::api::get_bytes(api_bounds(*session), session->api, "/meta/libraries");
  if (!body) co_return std::unexpected(SyncError{SyncError::Api{body.error()}});
  auto list = libraries::parse_libraries_response(std::string_view(*body));
  if (!list) co_return std::unexpected(SyncError{SyncError::Api{qh_net::api::json_error(list.error())}});
  // Just the list is handed on; the rest of the parsed response is dropped.
  co_return std::move(list->libraries);
}

// One fetch of "/meta/assets": read strictly and verified; a refused index is never returned.
asio::awaitable<std::expected<AssetFilesResponse, SyncError>> fetch_asset_index(const SyncSession* session) {
  auto body = co_await qh_net::api::get_bytes(api_bounds(*session), session->api, "/meta/assets");
  if (!body) co_return std::unexpected(SyncError{SyncError::Api{body.error()}});
  auto index = assets::parse_asset_index(std::string_view(*body));
  if (!index) co_return std::unexpected(SyncError{SyncError::Api{qh_net::api::json_error(index.error())}});
  // The check answers with yes or no, so the error carries a fixed kind and no detail.
  if (!qh_security::canon::verify_asset_index(*index)) {
    co_return std::unexpected(
        SyncError{SyncError::Signature{{qh_security::SignatureError::Kind::AssetIndexInvalid, {}}}});
  }
  co_return std::move(*index);
}

}  // namespace

// The fetch holds a plain pointer to the session, so the session has to outlive the await. The
// prefetch and planning coroutines ensure this by keeping a shared pointer in their frames. The
// same holds for the three methods below.
asio::awaitable<std::expected<FileManifest, SyncError>> SyncSession::manifest() {
  const SyncSession* self = this;
  auto fetch = [self] { return fetch_manifest(self); };
  co_return co_await manifest_slot.get_or_fetch(fetch);
}

// Narrows the error to ApiError for its callers, unlike the other metadata methods, which return
// SyncError.
asio::awaitable<std::expected<ClientFileResponse, qh_net::api::ApiError>> SyncSession::client() {
  const SyncSession* self = this;
  auto fetch = [self] { return fetch_client(self); };
  auto answer = co_await client_slot.get_or_fetch(fetch);
  if (answer) co_return std::move(*answer);
  // fetch_client fails only with SyncError::Api.
  co_return std::unexpected(std::get<SyncError::Api>(std::move(answer).error().kind).error);
}

asio::awaitable<std::expected<std::vector<LibraryFile>, SyncError>> SyncSession::libraries() {
  const SyncSession* self = this;
  auto fetch = [self] { return fetch_libraries(self); };
  co_return co_await libraries_slot.get_or_fetch(fetch);
}

asio::awaitable<std::expected<AssetFilesResponse, SyncError>> SyncSession::asset_index() {
  const SyncSession* self = this;
  auto fetch = [self] { return fetch_asset_index(self); };
  co_return co_await asset_index_slot.get_or_fetch(fetch);
}

namespace session {

// Takes the session and the file by value, so both live in the coroutine frame for the whole
// download.
asio::awaitable<std::expected<void, SyncError>> download_verified(std::shared_ptr<const SyncSession> session,
                                                                  FileDownload file) {
  using VE = qh_net::secure::VerifiedDownloadError;
  // An empty hash counts as absent. This is where a change planned without a hash is refused, with
  // its label in the error.
  if (!file.expected || file.expected->empty()) {
    // Fail closed before anything is sent or deleted.
    co_return std::unexpected(SyncError{SyncError::VerifiedDownload{VE{VE::MissingHash{file.label}}}});
  }
  // Its hash cache entry is taken before the file is announced below.
  const flush::Writing writing;
  qh_net::secure::VerifiedDownloadRequest request;
  request.api = session->api;
  request.label = file.label;
  request.url = file.url;
  request.path = file.target;
  request.expected = qh_net::secure::ExpectedDigest{
      *file.expected,
      file.kind};
  // Time limits, pauses and the cancel token come from the session and so are alike for its
  // downloads, while attempts, size and hash belong to the single file.
  request.options.headers_timeout = session->timing.headers_timeout;
  request.options.body_timeout = session->timing.body_timeout;
  request.options.cancel = session->cancel;
  request.options.attempts = file.attempts;
  request.options.first_pause = session->timing.first_pause;
  request.options.max_pause = session->timing.max_pause;
  request.options.expected_size = file.size;
  request.options.start_writeback = flush::writes_back_early();
  request.progress = std::move(file.progress);
  request.cache = session->hash_cache;
  request.timing = session->timing.verify;
  request.target_ready = file.target_ready;
  const std::filesystem::path target = file.target;
  auto done = co_await qh_net::secure::download_verified(std::move(request));
  if (done) {
    // Only a file that matched its hash is announced for flushing. This happens while the writing
    // object above is still alive, since it is destroyed on return.
    flush::file(target);
    co_return std::expected<void, SyncError>{};
  }
  // download_verified has deleted the unverified file.
  co_return std::unexpected(SyncError{SyncError::VerifiedDownload{done.error()}});
}

}  // namespace session

}  // namespace qh_sync
