// The records of the token chain (Microsoft, Xbox Live, XSTS, Minecraft
// services) that the account records are built from.
//
//   qh_auth::chain::MicrosoftTokenResponse tokens{.expires_in = 3600.0, .access_token = "EwB...",
//                                                 .refresh_token = "M.C1..."};
#pragma once

#include <optional>
#include <string>

namespace qh_auth::chain {

// The answer of the Microsoft account token endpoint as the chain keeps it.
struct MicrosoftTokenResponse {
  std::optional<double> expires_in;          // seconds until the access token expires
  std::string access_token;                  // empty when the answer had none
  std::optional<std::string> refresh_token;  // absent when the answer had none
};

}  // namespace qh_auth::chain
