// Reads arbitrary bytes as a JSON document and checks that its canonical form reads
// back to the same canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qh_json/canonical.hpp"
#include "qh_json/value.hpp"
#include "qh_security/canon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = qh_json::parse_value(text);
  if (!value) return 0;
  const std::string canonical = qh_json::canonical_json(*value);
  auto again = qh_json::parse_value(canonical);
  if (!again) std::abort();
  if (qh_json::canonical_json(*again) != canonical) std::abort();
  (void)qh_security::canon::canonical_json_without_signature(*value);
  (void)qh_security::canon::signature_field(*value);
  return 0;
}
