/*
 * Writes manifests, asset indexes, add-on lists and server lists as plain texts with one fixed
 * form, and picks the signature out of JSON objects. The line-based texts start from a head naming
 * a version and, except for servers, the kind of list; a build function then appends tab-separated
 * fields to a TextBuilder. Each checked function shares its build function with a plain twin: the
 * checked one returns the first recorded refusal instead of the text, the plain one returns the
 * text regardless. Signer and verifier must agree on every byte, so a changed separator, head or
 * sort order invalidates existing signatures.
 */
#include "qh_security/canon.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "qh_base/ascii.hpp"
#include "qh_json/canonical.hpp"
#include "qh_log/log.hpp"

namespace qh_security::canon {
namespace {

// Stable, so files with equal keys keep the caller's order; swapping two such entries with
// different digests changes the text.
void sort_by_key(std::vector<HashedFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const HashedFile& a, const HashedFile& b) { return qh_json::utf16_less(a.key, b.key); });
}


// True for empty text as well; digest() handles the empty case before asking.
bool is_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return qh_base::is_ascii_hex_digit(c); });
}

// Builds one text and remembers the first field that must not go into it: a field
// holding a line feed or a tab could pass for the next line or field of the same
// text, so one signature would cover two readings of it.
class TextBuilder {
 public:
  explicit TextBuilder(std::string_view head) : m_out(head) {}

  void raw(std::string_view literal) { m_out += literal; }
  void field(std::string_view value, std::string_view what) {
    // Only the first refusal is kept, and the value is appended even when refused, so take() still
    // gets the complete text.
    if (!m_refusal && std::ranges::any_of(value, [](char c) { return qh_base::is_ascii_control(c); })) {
      m_refusal = std::string(what) + " holds a control character";
    }
    m_out += value;
  }
  // Empty (no digest), or hexadecimal of exactly `length` characters.
  void digest(std::string_view value, std::size_t length, std::string_view what) {
    // Runs first, so a digest with a tab in it is reported as a control character and not as a bad
    // digest. The letters go in as given: "AB" and "ab" both pass but produce different texts.
    field(value, what);
    if (!m_refusal && !value.empty() && (value.size() != length || !is_hex(value))) {
      m_refusal = std::string(what) + " is not a hexadecimal digest of " + std::to_string(length) + " characters";
    }
  }
  void size(std::int64_t size) { m_out += std::to_string(size); }
  // Carries over a refusal found in another builder; an earlier one recorded here wins.
  void refuse(std::string reason) {
    if (!m_refusal) m_refusal = std::move(reason);
  }

  // Ignores any recorded refusal. Like checked(), it moves the text out, so the builder is spent
  // afterwards.
  std::string take() && { return std::move(m_out); }
  CheckedText checked() && {
    if (m_refusal) return std::unexpected(std::move(*m_refusal));
    return std::move(m_out);
  }

 private:
  std::string m_out;
  std::optional<std::string> m_refusal;
};

constexpr std::size_t kSha256 = 64;
constexpr std::size_t kSha1 = 40;

// Lines follow a fixed order: version, client, lib, nat, java. A null client leaves out its line
// altogether, while an empty digest keeps its tabs and leaves the field blank. The lists are taken
// by value because they are sorted here. Version "1.2" with one library a.jar of 10 bytes and no
// digests gives "version\t1.2\nlib\ta.jar\t\t\t10".
void build_base(TextBuilder& b, std::string_view version, const HashedFile* client, std::vector<HashedFile> libraries,
                std::vector<HashedFile> natives, std::vector<HashedFile> java) {
  b.raw("version\t");
  b.field(version, "version");
  if (client != nullptr) {
    b.raw("\nclient\t");
    b.digest(client->sha256, kSha256, "client sha256");
    b.raw("\t");
    b.digest(client->sha1, kSha1, "client sha1");
    b.raw("\t");
    b.size(client->size);
  }
  auto hashed_lines = [&b](std::string_view tag, std::vector<HashedFile>& files) {
    sort_by_key(files);
    for (const auto& f : files) {
      b.raw("\n");
      b.raw(tag);
      b.raw("\t");
      b.field(f.key, "file name");
      b.raw("\t");
      b.digest(f.sha256, kSha256, "sha256");
      b.raw("\t");
      b.digest(f.sha1, kSha1, "sha1");
      b.raw("\t");
      b.size(f.size);
    }
  };
  hashed_lines("lib", libraries);
  hashed_lines("nat", natives);
  // Java lines carry no sha1, so they cannot go through hashed_lines, which would add a fourth
  // field.
  sort_by_key(java);
  for (const auto& f : java) {
    b.raw("\njava\t");
    b.field(f.key, "java name");
    b.raw("\t");
    b.digest(f.sha256, kSha256, "java sha256");
    b.raw("\t");
    b.size(f.size);
  }
}

// Every line brings its own leading line feed, so the head must not end in one, and an empty list
// without a zip yields the head alone. The zip line comes after the sorted files and takes no part
// in the sorting.
void build_override(TextBuilder& b, std::vector<HashedFile> files, const HashedFile* zip) {
  sort_by_key(files);
  for (const auto& f : files) {
    b.raw("\n");
    b.field(f.key, "file name");
    b.raw("\t");
    b.digest(f.sha256, kSha256, "sha256");
    b.raw("\t");
    b.size(f.size);
  }
  if (zip != nullptr) {
    b.raw("\n#zip\t");
    b.digest(zip->sha256, kSha256, "zip sha256");
    b.raw("\t");
    b.size(zip->size);
  }
}

// The hash is checked as 40 characters, the length of a SHA-1 digest, unlike the 64 used for file
// digests.
void build_assets(TextBuilder& b, std::vector<AssetLine> objects) {
  std::stable_sort(objects.begin(), objects.end(),
                   [](const AssetLine& x, const AssetLine& y) { return qh_json::utf16_less(x.name, y.name); });
  for (const auto& o : objects) {
    b.raw("\n");
    b.field(o.name, "asset name");
    b.raw("\t");
    b.digest(o.hash, kSha1, "asset hash");
    b.raw("\t");
    b.size(o.size);
  }
}

// Returns the builder and not its text, so the caller decides between take() and checked(). An
// absent name is written as the word null.
TextBuilder addon_line(const AddonFileLine& f) {
  TextBuilder line("");
  line.field(f.file_name.value_or("null"), "add-on file name");
  line.raw("\t");
  line.digest(f.sha256, kSha256, "add-on sha256");
  line.raw("\t");
  line.size(f.size);
  return line;
}

// Each line is built on its own, then the lines are sorted as whole texts.
void build_addons(TextBuilder& b, std::span<const AddonFileLine> files, bool checked) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) {
    TextBuilder line = addon_line(f);
    if (!checked) {
      lines.push_back(std::move(line).take());
      continue;
    }
    auto text = std::move(line).checked();
    if (!text) {
      // The refused line is left out of the list, but recording the reason in b makes its
      // checked() fail, so a shortened list is never returned as a text. The loop goes on, though
      // later reasons are not kept.
      b.refuse(std::move(text).error());
      continue;
    }
    lines.push_back(std::move(*text));
  }
  // Comparing whole lines lets the digest and size settle the order of equal names, so here,
  // unlike with sort_by_key, the caller's order has no influence on the text.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& x, const std::string& y) { return qh_json::utf16_less(x, y); });
  for (const auto& line : lines) {
    b.raw("\n");
    // Goes in as raw because the line already contains its tabs, which field() would refuse.
    b.raw(line);
  }
}

void build_servers(TextBuilder& b, std::optional<std::string_view> region, std::span<const ServerLine> servers) {
  b.field(region.value_or("null"), "region");
  for (const auto& s : servers) {
    b.raw("\n");
    b.field(s.name.value_or("null"), "server name");
    b.raw("\t");
    b.field(s.ip.value_or("null"), "server address");
    b.raw("\t");
    b.raw(s.resource_pack_prompt ? "1" : "0");
  }
}

std::string section_head(std::string_view section) { return "v1\nmanifest-" + std::string(section); }

}  // namespace

std::string canonical_json(const nlohmann::ordered_json& value) { return qh_json::canonical_json(value); }

std::string canonical_json_without_signature(const nlohmann::ordered_json& object) {
  // Without a signature member there is nothing to remove, so the copy below is avoided.
  if (!object.is_object() || !object.contains("signature")) return qh_json::canonical_json(object);
  nlohmann::ordered_json copy = object;
  // A signature cannot cover itself. Only the top-level member goes; a nested "signature" stays
  // part of the signed text.
  copy.erase("signature");
  return qh_json::canonical_json(copy);
}

std::optional<std::string> signature_field(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find("signature");
  // The type test must come before get_ref, which throws for a value of another type. A missing,
  // non-text or empty signature all count as unsigned.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

CheckedText checked_base_section_text(std::string_view version, const HashedFile* client,
                                      std::vector<HashedFile> libraries, std::vector<HashedFile> natives,
                                      std::vector<HashedFile> java) {
  // This head ends in a line feed because build_base writes its first line without a leading one;
  // the same holds for the server list, whose region follows directly.
  TextBuilder b("v1\nmanifest-base\n");
  build_base(b, version, client, std::move(libraries), std::move(natives), std::move(java));
  return std::move(b).checked();
}
std::string base_section_text(std::string_view version, const HashedFile* client, std::vector<HashedFile> libraries,
                              std::vector<HashedFile> natives, std::vector<HashedFile> java) {
  TextBuilder b("v1\nmanifest-base\n");
  build_base(b, version, client, std::move(libraries), std::move(natives), std::move(java));
  return std::move(b).take();
}

CheckedText checked_override_section_text(std::string_view section, std::vector<HashedFile> files,
                                          const HashedFile* zip) {
  TextBuilder b(section_head(section));
  build_override(b, std::move(files), zip);
  return std::move(b).checked();
}
std::string override_section_text(std::string_view section, std::vector<HashedFile> files, const HashedFile* zip) {
  TextBuilder b(section_head(section));
  build_override(b, std::move(files), zip);
  return std::move(b).take();
}

CheckedText checked_asset_index_text(std::vector<AssetLine> objects) {
  TextBuilder b("v1\nassets");
  build_assets(b, std::move(objects));
  return std::move(b).checked();
}
std::string asset_index_text(std::vector<AssetLine> objects) {
  TextBuilder b("v1\nassets");
  build_assets(b, std::move(objects));
  return std::move(b).take();
}

CheckedText checked_addon_list_text(std::span<const AddonFileLine> files) {
  // The head's version differs from the other texts, so it cannot be folded into a shared
  // constant.
  TextBuilder b("v2\naddons");
  build_addons(b, files, true);
  return std::move(b).checked();
}
std::string addon_list_text(std::span<const AddonFileLine> files) {
  TextBuilder b("v2\naddons");
  build_addons(b, files, false);
  return std::move(b).take();
}

CheckedText checked_server_list_text(std::optional<std::string_view> region, std::span<const ServerLine> servers) {
  TextBuilder b("v1\n");
  build_servers(b, region, servers);
  return std::move(b).checked();
}
std::string server_list_text(std::optional<std::string_view> region, std::span<const ServerLine> servers) {
  TextBuilder b("v1\n");
  build_servers(b, region, servers);
  return std::move(b).take();
}

void log_refusal(std::string_view what, std::string_view reason) {
  qh_log::warn("[Security] Refused {}: {}", what, reason);
}

}  // namespace qh_security::canon
