#include "qh_security/signature.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qh_security/base64.hpp"

namespace QH_TEST_FILE {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032 7.4, "1 octet".
constexpr std::string_view kKey =
    "43ba28f430cdff456ae531545f7ecd0ac834a55d9358c0372bfa0c6c6798c0866aea01eb00742802b8438ea4cb82169c235160627b4c3a9480";
constexpr std::string_view kSignature =
    "26b8f91727bd62897af15e41eb43c377efb9c610d48f2335cb0bd0087810f4352541b143c4b981b7e18f62de8ccdf633fc1bf037ab7cd779"
    "805e0dbcc0aae1cbcee1afb2e027df36bc04dcecbf154336c19f0af7e0a6472905e799f1953d2a0ff3348ab21aa4adafd1d234441cf807c03a00";

// The configured key is loaded once, by whichever thread verifies first, and kept.
TEST(ProcessKey, LoadedOnceAndKept) {
  auto spki = hex("3043300506032b6571033a00");
  const auto point = hex(kKey);
  spki.insert(spki.end(), point.begin(), point.end());
  ASSERT_EQ(qh_security::configure_public_key(qh_security::encode_base64(spki)), qh_security::KeyConfigured::Yes);

  const std::string signature = qh_security::encode_base64(hex(kSignature));
  std::atomic<int> valid{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (qh_security::verify_signature("\x03", signature)) ++valid;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(valid.load(), 4);

  EXPECT_EQ(qh_security::configure_public_key(""), qh_security::KeyConfigured::AlreadyLoaded);
  EXPECT_TRUE(qh_security::load_public_key().usable());
  EXPECT_TRUE(qh_security::verify_signature("\x03", signature));
  EXPECT_FALSE(qh_security::verify_signature("\x04", signature));
}

}  // namespace

}  // namespace QH_TEST_FILE
