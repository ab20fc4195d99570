// The mirror rule and the process-wide set of hosts switched to the mirror.
#include "qh_net/mirror.hpp"

#include <mutex>
#include <set>

#include "qh_security/url.hpp"

namespace qh_net::download {
namespace {

// Works out where a publisher's file lies on the mirror and remembers which hosts were switched to
// it. mirror_url only computes; it neither reads nor changes the set. The set is shared by the
// whole process, so the functions that query, extend or clear it hold its mutex while they do.
struct MirroredHosts {
  std::mutex mutex;
  // The transparent comparator lets find take a string_view without building a string.
  std::set<std::string, std::less<>> hosts;
};

// MIRRORED_HOSTS: created empty on first use, kept for the life of the process.
MirroredHosts& mirrored_hosts() {
  static MirroredHosts set;
  return set;
}

}  // namespace

std::optional<MirrorTarget> mirror_url(std::string_view api_base, std::string_view url,
                                       const PublisherHosts& publisher_hosts) {
  auto parsed = qh_security::Url::parse(url);
  if (!parsed || parsed->scheme() != "https" || !parsed->host()) return std::nullopt;
  std::string host = parsed->hostname();
  bool known = false;
  // Whole names are compared, so a subdomain of a publisher does not match.
  for (const auto& publisher : publisher_hosts) known = known || (!publisher.empty() && publisher == host);
  if (!known) return std::nullopt;
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  // Must come before host is moved out below. Host h and path /a/b give the base, less its
  // trailing slashes, plus "/mirror/h/a/b".
  std::string mirror = std::string(api_base) + "/mirror/" + host + parsed->pathname();
  return MirrorTarget{std::move(host), std::move(mirror)};
}

bool host_uses_mirror(std::string_view host) {
  auto& set = mirrored_hosts();
  std::lock_guard lock(set.mutex);
  return set.hosts.find(host) != set.hosts.end();
}

bool add_mirrored_host(std::string host) {
  auto& set = mirrored_hosts();
  std::lock_guard lock(set.mutex);
  // True only for the call that adds the host; a repeat gives false.
  return set.hosts.insert(std::move(host)).second;
}

void reset_mirrored_hosts() {
  auto& set = mirrored_hosts();
  std::lock_guard lock(set.mutex);
  set.hosts.clear();
}

}  // namespace qh_net::download
