/*
 * Compares the game folder with the manifest, removes prefixed files that the manifest no longer
 * lists, and fetches single files. plan_overrides checks the four sections one after another and
 * turns a file that is absent or has another hash into an OverrideChange; joined_changes flattens
 * such a plan into one list, and download_worker fetches one entry of it. Checking and downloading
 * build the path the same way, from section_dir, the local name and safe_join, so a file is
 * checked exactly where it would be written. The manifest key stays the name used in URLs, while
 * the local name is the one on disk.
 */
#include "qh_sync/overrides.hpp"
#include "step_support.hpp"

#include <chrono>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "qh_base/percent.hpp"
#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_net/verified_download.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_sync/parallel.hpp"
#include "qh_sync/zipx.hpp"

namespace qh_sync {

// Other has no folder of its own: its keys are paths relative to the game folder, so they may lead
// into subfolders, even into those of the other sections.
std::filesystem::path section_dir(OverrideSection section, const std::filesystem::path& game_dir) {
  switch (section) {
    case OverrideSection::Mods:
      return game_dir / "mods";
    case OverrideSection::Resourcepacks:
      return game_dir / "resourcepacks";
    case OverrideSection::Config:
      return game_dir / "config";
    case OverrideSection::Other:
      break;
  }
  return game_dir;
}

}  // namespace qh_sync

namespace qh_sync::overrides {

namespace {

// Applies to one section at a time, because plan_overrides awaits the check of one section before
// it starts the next.
constexpr std::size_t kCheckLimit = 8;
constexpr std::uint32_t kDownloadAttempts = 3;

// Gives an empty view for Other, so a caller has to leave out the slash after it as well;
// override_url does this by testing the section first.
std::string_view segment_of(OverrideSection section) {
  switch (section) {
    case OverrideSection::Mods:
      return "mods";
    case OverrideSection::Resourcepacks:
      return "resourcepacks";
    case OverrideSection::Config:
      return "config";
    case OverrideSection::Other:
      break;
  }
  return {};
}

// substr from position 0 cuts at the end of the text, so a text shorter than the prefix compares
// unequal instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Mods and resource packs get the name from prefixed_entry_name, the same call that
// remove_obsolete_in_dir uses for its list of expected names. If the two differed, a file just
// downloaded would be removed as obsolete by the next cleaning. Config and Other keep the key as
// it is, with its subfolders.
std::string local_file_name(OverrideSection section, std::string_view key) {
  if (section == OverrideSection::Mods || section == OverrideSection::Resourcepacks) {
    return zipx::prefixed_entry_name(key);
  }
  return std::string(key);
}

// Tells whether a byte has to be escaped inside one path segment. Control bytes, DEL and
// everything from 0x80 up are caught by the range test, so a non-ASCII character is escaped byte
// by byte. The slash is in the set too, which is why encode_key makes an exception for it.
bool in_segment_encode_set(std::uint8_t byte) {
  if (byte <= 0x1F || byte >= 0x7F) return true;
  constexpr std::string_view kSet = " \"#$%&+,/:;<=>?@[\\]^`{|}";
  return kSet.find(static_cast<char>(byte)) != std::string_view::npos;
}

// The predicate names the bytes that are kept. The key "a b/c#.jar" becomes "a%20b/c%23.jar". The
// percent sign is itself escaped, so the key must come in plain form: "%20" in a key would turn
// into "%2520".
std::string encode_key(std::string_view key) {
  // The piece separator "/" stays.
  return qh_base::percent_encode(key, [](unsigned char c) { return c == '/' || !in_segment_encode_set(c); });
}

// Trailing slashes of the base are cut first so that the joined URL has no double slash. With the
// base "api//", the Mods key "a b.jar" gives "api/override/mods/a%20b.jar", and the Other key
// "options.txt" gives "api/override/options.txt". The raw key goes in here, not the prefixed local
// name.
std::string override_url(std::string_view api_base, OverrideSection section, std::string_view key) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  std::string url(api_base);
  url += "/override/";
  if (section != OverrideSection::Other) {
    url += segment_of(section);
    url += '/';
  }
  url += encode_key(key);
  return url;
}

// The hash is copied even when it is absent. Such a change can be planned, but
// session::download_verified refuses it before sending a request.
OverrideChange make_change(const CheckItem& item, const CheckContext& context) {
  OverrideChange change;
  change.name = item.key;
  change.local_name = local_file_name(context.section, item.key);
  change.url = override_url(context.api_base, context.section, item.key);
  change.sha256 = item.sha256;
  change.section = context.section;
  change.size = item.size;
  return change;
}

// An empty optional means that the file can stay as it is. Whatever prevents a clear answer, such
// as an unreadable status or a failed hash, leads to a planned download instead of an error, so
// this check has no failure result of its own.
asio::awaitable<std::optional<OverrideChange>> check_file(const CheckContext& context, const CheckItem& item) {
  // A refused name is planned; its download then fails with UnsafePath.
  auto path = qh_security::safe_join(context.folder, local_file_name(context.section, item.key));
  if (!path) co_return make_change(item, context);
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(*path, ec)) co_return make_change(item, context);
  // With no hash to compare, a file that exists counts as up to date.
  if (!item.sha256) co_return std::nullopt;
  auto digest = co_await qh_hash::cache::hash_file_cached(*context.cache, *path, qh_hash::digest::HashAlgorithm::Sha256);
  // The digest is tested first: a file that could not be hashed is planned just like one with a
  // different hash.
  if (!digest || !qh_net::secure::digest_matches(*digest, *item.sha256)) co_return make_change(item, context);
  co_return std::nullopt;
}

// The section is a by-value parameter, so it lives in the coroutine frame until the checks are
// done. The result holds just the files to fetch; an empty vector means that the section matches.
asio::awaitable<std::vector<OverrideChange>> plan_changes(std::shared_ptr<const SyncSession> session,
                                                          OverrideSection section, FileSection map) {
  auto context = std::make_shared<CheckContext>();
  context->section = section;
  context->folder = section_dir(section, session->game_dir);
  context->api_base = session->api.base_url;
  context->cache = session->hash_cache;
  std::vector<CheckItem> items;
  items.reserve(map.size());
  for (const auto& [key, entry] : map) {
    CheckItem item{key, std::nullopt, entry.size};
    // An empty hash text is treated as no hash, so check_file looks at the file's presence and
    // doesn't compare against a value that nothing can match.
    if (entry.sha256 && !entry.sha256->empty()) item.sha256 = entry.sha256;
    items.push_back(std::move(item));
  }
  // From here on the context is reached through a pointer to const, so checks that overlap read it
  // without a lock.
  std::shared_ptr<const CheckContext> shared = context;
  auto check = [](const CheckContext& ctx, const CheckItem& item) { return check_file(ctx, item); };
  // A check that ends abnormally plans its file: the cautious outcome.
  auto cautious = [shared](const CheckItem& item) { return std::optional<OverrideChange>(make_change(item, *shared)); };
  auto results = co_await parallel::run_checks(std::move(items), kCheckLimit, shared, check, cautious);
  std::vector<OverrideChange> changes;
  for (auto& result : results) {
    if (result) changes.push_back(std::move(*result));
  }
  co_return changes;
}

// A manifest that cannot be had is the one failure returned from here; trouble with single files
// ends up as changes in the plan.
asio::awaitable<std::expected<OverridesPlan, SyncError>> plan_overrides(std::shared_ptr<SyncSession> session) {
  const auto started = std::chrono::steady_clock::now();
  OverridesPlan plan;
  std::error_code ec;
  (void)std::filesystem::status(session->game_dir / "mods", ec);
  // Recorded before the first suspension, as the state this plan was made for. apply_first
  // compares it with its own look at the folder and plans again when they differ. A status error
  // counts as a missing folder.
  plan.mods_missing = ec || !std::filesystem::exists(session->game_dir / "mods", ec);
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  std::shared_ptr<const SyncSession> reader = session;
  plan.mods = co_await plan_changes(reader, OverrideSection::Mods, manifest->mods);
  plan.resourcepacks = co_await plan_changes(reader, OverrideSection::Resourcepacks, manifest->resourcepacks);
  plan.config = co_await plan_changes(reader, OverrideSection::Config, manifest->config);
  plan.other = co_await plan_changes(reader, OverrideSection::Other, manifest->other);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  qh_log::info("[Perf] sync plan overrides: {} ms ({} changed)", millis,
               plan.mods.size() + plan.resourcepacks.size() + plan.config.size() + plan.other.size());
  co_return plan;
}

// Two sections can name one file: the Config key "a.txt" and the Other key "config/a.txt" both
// lead to config/a.txt in the game folder. Two parallel downloads would then write the same path,
// so one entry per target is kept. The lists are joined as mods, resource packs, config, other,
// which lets the Config entry win here.
std::vector<OverrideChange> joined_changes(const OverridesPlan& plan, const std::filesystem::path& game_dir) {
  std::vector<OverrideChange> all;
  for (const auto* list : {&plan.mods, &plan.resourcepacks, &plan.config, &plan.other}) {
    all.insert(all.end(), list->begin(), list->end());
  }
  auto target_of = [&game_dir](const OverrideChange& c) {
    auto joined = qh_security::safe_join(section_dir(c.section, game_dir), c.local_name);
    // A refused name keeps a key of its own; its download fails anyway.
    if (!joined) return fmt::format("refused:{}:{}", static_cast<int>(c.section), c.local_name);
    // Normalizing the text makes different spellings of one path equal without needing the file to
    // exist.
    return joined->lexically_normal().string();
  };
  return parallel::keep_first_per_target(std::move(all), target_of);
}

// Removes a file just when its name starts with "qh_", does not start with "qh_addon_" and is not
// expected from the manifest. With qh_a.jar expected, a folder of qh_a.jar, qh_b.jar,
// qh_addon_c.jar and d.jar loses qh_b.jar alone. An empty section expects nothing, so all its
// prefixed files go except the add-ons.
std::expected<void, SyncError> remove_obsolete_in_dir(const FileSection& map, const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that does not exist yet has nothing to clean, which is a success and not an error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec)) || ec) return {};
  std::unordered_set<std::string> expected;
  for (const auto& [key, entry] : map) expected.insert(zipx::prefixed_entry_name(key));
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(SyncError{SyncError::Io{qh_paths::node::FsError("scandir", folder, ec)}});
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!starts_with(name, "qh_") || starts_with(name, "qh_addon_") || expected.contains(name)) continue;
    std::error_code type_error;
    // is_regular_file follows links, so the second test is needed to leave a link to a regular
    // file in place.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    qh_log::info("[HashController] Removing obsolete file: {}", name);
    std::error_code remove_error;
    // A file that cannot be removed is logged and left, and the remaining entries are still
    // handled.
    if (!std::filesystem::remove(it->path(), remove_error) || remove_error) {
      qh_log::warn("[HashController] Failed to remove {}: {}", name, remove_error.message());
    }
  }
  return {};
}

// Config and Other are not cleaned: their files carry no prefix, so nothing would tell an obsolete
// one from a file that the player or the game made.
std::expected<void, SyncError> remove_obsolete_files(const SyncSession& session, const FileManifest& manifest) {
  if (auto r = remove_obsolete_in_dir(manifest.mods, session.game_dir / "mods"); !r) return r;
  if (auto r = remove_obsolete_in_dir(manifest.resourcepacks, session.game_dir / "resourcepacks"); !r) return r;
  detail::save_hash_cache(session);
  return {};
}

// The counter sits behind its own pointer because workers get the context as const; constness of
// the context does not reach the atomic, so they can still raise it.
std::shared_ptr<const DownloadContext> make_download_context(std::shared_ptr<const SyncSession> session,
                                                             std::uint64_t total) {
  auto context = std::make_shared<DownloadContext>();
  context->session = std::move(session);
  context->done = std::make_shared<std::atomic<std::uint64_t>>(0);
  context->total = total;
  return context;
}

// Both parameters are taken by value, since the coroutine needs them after its first suspension,
// when a caller's reference might be gone.
asio::awaitable<std::expected<void, SyncError>> download_worker(std::shared_ptr<const DownloadContext> context,
                                                                OverrideChange change) {
  const auto& session = context->session;
  auto target = qh_security::safe_join(section_dir(change.section, session->game_dir), change.local_name);
  // This is where a refused name that check_file planned ends, before a folder is created for it.
  if (!target) co_return std::unexpected(SyncError{SyncError::UnsafePath{target.error()}});
  if (target->has_parent_path()) {
    std::error_code ec;
    // Keys of Config and Other can contain subfolders that do not exist yet. A folder that is
    // already there gives no error.
    std::filesystem::create_directories(target->parent_path(), ec);
    if (ec) co_return std::unexpected(SyncError{SyncError::Io{qh_paths::node::FsError("mkdir", target->parent_path(), ec)}});
  }
  session::FileDownload file;
  file.url = change.url;
  file.target = *target;
  file.label = change.local_name;
  file.expected = change.sha256;
  file.kind = qh_hash::digest::HashAlgorithm::Sha256;
  file.attempts = kDownloadAttempts;
  file.size = session::known_size(change.size);
  // A failure returns here, before the counter is raised, so progress counts just the files that
  // arrived and matched their hash.
  QH_CO_TRY_VOID(co_await session::download_verified(session, std::move(file)));
  // fetch_add returns the old value, hence the plus one. Because it is atomic, workers finishing
  // together get different numbers: the first of five reports 1 of 5.
  const std::uint64_t count = context->done->fetch_add(1) + 1;
  SyncProgress progress;
  progress.stage = change.name;
  progress.phase = SyncPhase::InstallingMods;
  progress.done = count;
  progress.total = context->total;
  session->report(progress);
  co_return std::expected<void, SyncError>{};
}

}  // namespace qh_sync::overrides
