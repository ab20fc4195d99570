#include "qh_security/signature.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qh_security/canon.hpp"

namespace QH_TEST_FILE {
namespace {

struct File {
  std::optional<std::string> sha256;
  std::optional<std::string> sha1;
  std::int64_t size = 0;
};

// A process whose configured key is unusable refuses every signature, for good.
TEST(ProcessKey, UnusableKeyFailsEveryCheck) {
  ASSERT_EQ(qh_security::configure_public_key("bm90IGEga2V5"), qh_security::KeyConfigured::Yes);
  EXPECT_FALSE(qh_security::load_public_key().usable());
  EXPECT_FALSE(qh_security::verify_signature("", std::string(152, 'A')));
  const auto answer = nlohmann::ordered_json::parse(R"({"version":"2","signature":"AAAA"})");
  EXPECT_FALSE(qh_security::verify_launcher_version(answer).has_value());
  EXPECT_EQ(qh_security::configure_public_key(std::string(qh_security::built_in_public_key())),
            qh_security::KeyConfigured::AlreadyLoaded);
  EXPECT_FALSE(qh_security::load_public_key().usable());
}

}  // namespace

}  // namespace QH_TEST_FILE
