#include "qh_security/signature.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qh_security/base64.hpp"
#include "qh_security/canon.hpp"

namespace QH_TEST_FILE {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// RFC 8032, section 7.4: the pure Ed448 vectors with an empty context.
struct Vector {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};
const Vector kVectors[] = {
    {"blank",
     "5fd7449b59b461fd2ce787ec616ad46a1da1342485a70e1f8a0ea75d80e96778edf124769b46c7061bd6783df1e50f6cd1fa1abeafe8256180",
     "",
     "533a37f6bbe457251f023c0d88f976ae2dfb504a843e34d2074fd823d41a591f2b233f034f628281f2fd7a22ddd47d7828c59bd0a21bfd3980"
     "ff0d2028d4b18a9df63e006c5d1c2d345b925d8dc00b4104852db99ac5c7cdda8530a113a0f4dbb61149f05a7363268c71d95808ff2e652600"},
    {"1 octet",
     "43ba28f430cdff456ae531545f7ecd0ac834a55d9358c0372bfa0c6c6798c0866aea01eb00742802b8438ea4cb82169c235160627b4c3a9480",
     "03",
     "26b8f91727bd62897af15e41eb43c377efb9c610d48f2335cb0bd0087810f4352541b143c4b981b7e18f62de8ccdf633fc1bf037ab7cd779"
     "805e0dbcc0aae1cbcee1afb2e027df36bc04dcecbf154336c19f0af7e0a6472905e799f1953d2a0ff3348ab21aa4adafd1d234441cf807c03a00"},
    {"11 octets",
     "dcea9e78f35a1bf3499a831b10b86c90aac01cd84b67a0109b55a36e9328b1e365fce161d71ce7131a543ea4cb5f7e9f1d8b00696447001400",
     "0c3e544074ec63b0265e0c",
     "1f0a8888ce25e8d458a21130879b840a9089d999aaba039eaf3e3afa090a09d389dba82c4ff2ae8ac5cdfb7c55e94d5d961a29fe0109941e00"
     "b8dbdeea6d3b051068df7254c0cdc129cbe62db2dc957dbb47b51fd3f213fb8698f064774250a5028961c9bf8ffd973fe5d5c206492b140e00"},
    {"12 octets",
     "3ba16da0c6f2cc1f30187740756f5e798d6bc5fc015d7c63cc9510ee3fd44adc24d8e968b6e46e6f94d19b945361726bd75e149ef09817f580",
     "64a65f3cdedcdd66811e2915",
     "7eeeab7c4e50fb799b418ee5e3197ff6bf15d43a14c34389b59dd1a7b1b85b4ae90438aca634bea45e3a2695f1270f07fdcdf7c62b8efeaf00"
     "b45c2c96ba457eb1a8bf075a3db28e5c24f6b923ed4ad747c3c9e03c7079efb87cb110d3a99861e72003cbae6d6b8b827e4e6c143064ff3c00"},
    {"13 octets",
     "b3da079b0aa493a5772029f0467baebee5a8112d9d3a22532361da294f7bb3815c5dc59e176b4d9f381ca0938e13c6c07b174be65dfa578e80",
     "64a65f3cdedcdd66811e2915e7",
     "6a12066f55331b6c22acd5d5bfc5d71228fbda80ae8dec26bdd306743c5027cb4890810c162c027468675ecf645a83176c0d7323a2ccde2d80"
     "efe5a1268e8aca1d6fbc194d3f77c44986eb4ab4177919ad8bec33eb47bbb5fc6e28196fd1caf56b4e7e0ba5519234d047155ac727a1053100"},
    {"64 octets",
     "df9705f58edbab802c7f8363cfe5560ab1c6132c20a9f1dd163483a26f8ac53a39d6808bf4a1dfbd261b099bb03b3fb50906cb28bd8a081f00",
     "bd0f6a3747cd561bdddf4640a332461a4a30a12a434cd0bf40d766d9c6d458e5512204a30c17d1f50b5079631f64eb3112182da3005835461113718d1a5ef944",
     "554bc2480860b49eab8532d2a533b7d578ef473eeb58c98bb2d0e1ce488a98b18dfde9b9b90775e67f47d4a1c3482058efc9f40d2ca033a080"
     "1b63d45b3b722ef552bad3b4ccb667da350192b61c508cf7b6b5adadc2c8d9a446ef003fb05cba5f30e88e36ec2703b349ca229c2670833900"},
    {"256 octets",
     "79756f014dcfe2079f5dd9e718be4171e2ef2486a08f25186f6bff43a9936b9bfe12402b08ae65798a3d81e22e9ec80e7690862ef3d4ed3a00",
     "15777532b0bdd0d1389f636c5f6b9ba734c90af572877e2d272dd078aa1e567cfa80e12928bb542330e8409f3174504107ecd5efac61ae7504dabe2a602ede89"
     "e5cca6257a7c77e27a702b3ae39fc769fc54f2395ae6a1178cab4738e543072fc1c177fe71e92e25bf03e4ecb72f47b64d0465aaea4c7fad372536c8ba516a60"
     "39c3c2a39f0e4d832be432dfa9a706a6e5c7e19f397964ca4258002f7c0541b590316dbc5622b6b2a6fe7a4abffd96105eca76ea7b98816af0748c10df048ce0"
     "12d901015a51f189f3888145c03650aa23ce894c3bd889e030d565071c59f409a9981b51878fd6fc110624dcbcde0bf7a69ccce38fabdf86f3bef6044819de11",
     "c650ddbb0601c19ca11439e1640dd931f43c518ea5bea70d3dcde5f4191fe53f00cf966546b72bcc7d58be2b9badef28743954e3a44a23f880"
     "e8d4f1cfce2d7a61452d26da05896f0a50da66a239a8a188b6d825b3305ad77b73fbac0836ecc60987fd08527c1a8e80d5823e65cafe2a3d00"},
};

TEST(Ed448, Rfc8032Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto key = qh_security::PublicKey::from_raw(hex(v.public_key));
    ASSERT_TRUE(key.usable());
    const std::string message = as_text(hex(v.message));
    const std::string signature = qh_security::encode_base64(hex(v.signature));
    EXPECT_TRUE(qh_security::verify_signature(key, message, signature));
    // Another message, or another vector's key, is refused.
    EXPECT_FALSE(key.verify(message + "x", signature));
    const auto other = qh_security::PublicKey::from_raw(hex(kVectors[(&v - kVectors + 1) % 7].public_key));
    EXPECT_FALSE(other.verify(message, signature));
  }
}

TEST(Ed448, SignatureWithAContextIsNotAPureSignature) {
  // RFC 8032 7.4 "1 octet (with context)": the same key and message signed with
  // the context "foo"; the launcher's signatures have an empty context.
  const auto key = qh_security::PublicKey::from_raw(hex(kVectors[1].public_key));
  const std::string with_context =
      "d4f8f6131770dd46f40867d6fd5d5055de43541f8c5e35abbcd001b32a89f7d2151f7647f11d8ca2ae279fb842d607217fce6e042f6815ea00"
      "0c85741de5c8da1144a6a1aba7f96de42505d7a7298524fda538fccbbb754f578c1cad10d54d0d5428407e85dcbc98a49155c13764e66c3c00";
  EXPECT_FALSE(key.verify(as_text(hex("03")), qh_security::encode_base64(hex(with_context))));
}

TEST(Ed448, SignatureTextForms) {
  const auto& v = kVectors[1];
  const auto key = qh_security::PublicKey::from_raw(hex(v.public_key));
  const std::string message = as_text(hex(v.message));
  const std::string clean = qh_security::encode_base64(hex(v.signature));
  std::string url_form = clean;
  for (char& c : url_form) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::string wrapped = clean.substr(0, 40) + "\r\n" + clean.substr(40, 40) + " \n" + clean.substr(80);
  std::string unpadded = clean;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  for (const auto& text : {clean, url_form, wrapped, unpadded, clean + "==\n", std::string(" ") + clean}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(key.verify(message, text));
  }
}

TEST(Ed448, WrongLengthsAreRefused) {
  const auto& v = kVectors[1];
  const auto key = qh_security::PublicKey::from_raw(hex(v.public_key));
  const std::string message = as_text(hex(v.message));
  auto sig = hex(v.signature);
  const decltype(sig) shorter(sig.begin(), sig.end() - 1);  // 113 bytes
  auto longer = sig;
  longer.push_back(0);  // 115 bytes
  EXPECT_EQ(qh_security::decode_signature_base64(qh_security::encode_base64(shorter)).size(), 113u);
  EXPECT_FALSE(key.verify(message, qh_security::encode_base64(shorter)));
  EXPECT_FALSE(key.verify(message, qh_security::encode_base64(longer)));
  EXPECT_FALSE(key.verify(message, ""));
  EXPECT_FALSE(key.verify(message, "not base64 at all!"));
  // S not below the group order: the top byte of a valid signature raised.
  auto high_s = sig;
  high_s[113] = 0x01;
  EXPECT_FALSE(key.verify(message, qh_security::encode_base64(high_s)));
}

TEST(Ed448, UnusableKeys) {
  std::vector<std::uint8_t> neutral(57, 0);
  neutral[0] = 1;
  EXPECT_FALSE(qh_security::PublicKey::from_raw(neutral).usable());
  neutral[56] = 0x80;  // x = 0 cannot be odd
  EXPECT_FALSE(qh_security::PublicKey::from_raw(neutral).usable());
  std::vector<std::uint8_t> beyond_field(57, 0xFF);  // y >= p
  beyond_field[56] = 0;
  EXPECT_FALSE(qh_security::PublicKey::from_raw(beyond_field).usable());
  // y = 2: (y^2 - 1) / (d y^2 - 1) has no square root modulo p.
  std::vector<std::uint8_t> off_curve(57, 0);
  off_curve[0] = 2;
  EXPECT_FALSE(qh_security::PublicKey::from_raw(off_curve).usable());
  EXPECT_FALSE(qh_security::PublicKey::from_raw(std::vector<std::uint8_t>(56, 1)).usable());
  EXPECT_FALSE(qh_security::PublicKey::from_text("").usable());
  EXPECT_FALSE(qh_security::PublicKey::from_text("c2hvcnQ=").usable());

  const qh_security::PublicKey none;
  EXPECT_FALSE(none.verify(as_text(hex(kVectors[1].message)), qh_security::encode_base64(hex(kVectors[1].signature))));
}

TEST(Ed448, KeyFromSubjectPublicKeyInfoText) {
  // The 12-byte header of an Ed448 SubjectPublicKeyInfo, then the key.
  auto spki = hex("3043300506032b6571033a00");
  const auto point = hex(kVectors[0].public_key);
  spki.insert(spki.end(), point.begin(), point.end());
  const std::string text = qh_security::encode_base64(spki);
  EXPECT_EQ(text.size(), 92u);
  const auto key = qh_security::PublicKey::from_text(text);
  ASSERT_TRUE(key.usable());
  EXPECT_TRUE(key.verify("", qh_security::encode_base64(hex(kVectors[0].signature))));
}

TEST(LauncherVersion, UnsignedIsFalseAndInvalidIsAnError) {
  const auto key = qh_security::PublicKey::from_raw(hex(kVectors[0].public_key));
  using nlohmann::ordered_json;
  EXPECT_EQ(qh_security::verify_launcher_version(key, ordered_json::parse(R"({"version":"2.0.1"})")), false);
  EXPECT_EQ(qh_security::verify_launcher_version(key, ordered_json::parse(R"({"version":"2.0.1","signature":""})")),
            false);
  EXPECT_EQ(qh_security::verify_launcher_version(key, ordered_json::parse(R"({"signature":null})")), false);
  EXPECT_EQ(qh_security::verify_launcher_version(key, ordered_json::parse(R"({"signature":5})")), false);
  const auto bad = qh_security::verify_launcher_version(key, ordered_json::parse(R"({"signature":"AAAA"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(qh_security::to_string(bad.error()), "Недействительная подпись ответа launcher-version");
}

TEST(SignatureError, DisplayTexts) {
  using K = qh_security::SignatureError::Kind;
  struct Case {
    qh_security::SignatureError error;
    const char* text;
  };
  const Case cases[] = {
      {{K::ManifestUnsigned, {}}, "Манифест не подписан"},
      {{K::SectionUnsigned, "mods"}, "Раздел манифеста 'mods' не подписан"},
      {{K::SectionInvalid, "base"}, "Недействительная подпись раздела манифеста 'base'"},
      {{K::StartCommandUnsigned, {}}, "Команда запуска не подписана"},
      {{K::StartCommandInvalid, {}}, "Недействительная подпись команды запуска"},
      {{K::LauncherVersionInvalid, {}}, "Недействительная подпись ответа launcher-version"},
      {{K::AssetIndexInvalid, {}}, "Индекс ассетов не подписан или подпись недействительна"},
      {{K::AddonListInvalid, {}}, "Список аддонов не подписан или подпись недействительна"},
  };
  for (const auto& c : cases) EXPECT_EQ(qh_security::to_string(c.error), c.text);
}

TEST(Base64, LenientReading) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"aGk=", "hi"}, {"aGk", "hi"}, {"a G\nk=", "hi"}, {"aGkx", "hi1"}, {"aGkxM", "hi1"},
      {"", ""},       {"====", ""},  {"Pz8_", "??\x3f"}, {"Pz8/", "??\x3f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(as_text(qh_security::decode_signature_base64(c.text)), c.bytes);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
