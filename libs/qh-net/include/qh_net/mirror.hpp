// The community's mirror of the game publisher's download hosts: which URLs it
// serves, the mirror URL of one, and the process-wide memory of publisher hosts
// found unreachable (their files are then fetched through the mirror only).
//
//   auto m = qh_net::download::mirror_url("https://api.example//",
//                                         "https://libraries.example/org/x.jar?y", hosts);
//   // m->host == "libraries.example"
//   // m->url  == "https://api.example/mirror/libraries.example/org/x.jar"
//   qh_net::download::add_mirrored_host("libraries.example");   // true: newly added
//   qh_net::download::host_uses_mirror("libraries.example");    // true from now on
//
// The set of mirrored hosts only grows for the life of the process; tests reset it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qh_net/config.hpp"

namespace qh_net::download {

struct MirrorTarget {
  std::string host;  // the publisher host, lowercase
  std::string url;   // the same file under the mirror
};

// The mirror URL of an https URL of one of the publisher hosts (compared exactly,
// as the URL parser gives the host): the API base without trailing slashes, then
// "/mirror/", the host and the URL's path; query and fragment are dropped.
// Nothing for any other URL.
[[nodiscard]] std::optional<MirrorTarget> mirror_url(std::string_view api_base, std::string_view url,
                                                     const PublisherHosts& publisher_hosts);

// True when an earlier download found the host unreachable (exact comparison).
[[nodiscard]] bool host_uses_mirror(std::string_view host);

// Remembers the host as switched to the mirror; true when it was not yet there.
bool add_mirrored_host(std::string host);

// Forgets every mirrored host. For tests only: the launcher never removes a host.
void reset_mirrored_hosts();

}  // namespace qh_net::download
