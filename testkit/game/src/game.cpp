/*
 * Builds a whole synthetic game in memory and answers requests from it. make() goes section by
 * section: it generates the bytes, stores them by URL path, writes their digests into the manifest
 * and notes in the expected map where a synced home must hold them. The manifest is signed last,
 * once every section is in it. serve() and download_list() then only read what make() stored, so a
 * finished game can be queried in any order. Archives take a detour through a temporary file,
 * because libzip writes them there.
 */
#include "qh_testkit/game.hpp"

#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "qh_base/read_file.hpp"
#include "qh_base/hex.hpp"

namespace qh_testkit {
namespace {

// EVP_Digest sets length to the digest's real size, so only that part of the buffer becomes hex:
// SHA-1 fills 20 bytes and gives 40 characters.
std::string hex_digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) throw std::runtime_error("digest");
  return qh_base::to_hex(std::span<const unsigned char>(out, length));
}

// Distinct, deterministic bytes: the tag, then a xorshift stream seeded from it.
std::string content(const std::string& tag, std::size_t size, std::uint32_t seed) {
  // The tag itself is cut to size: content("client", 4, seed) is "clie". A size no longer than the
  // tag therefore gives bytes that do not depend on the seed.
  std::string out = tag.substr(0, size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  // Every byte of the tag is folded into the state, so the stream depends on the tag's text and
  // not just on its length.
  for (const char c : tag) x = (x ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  out.reserve(size);
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each step yields eight bytes, lowest first by shifting, so the result is the same on any
    // byte order. The size check can stop inside a step: a 6-byte tag with size 20 takes one full
    // step and 6 bytes of the next.
    for (int i = 0; i < 8 && out.size() < size; ++i) out += static_cast<char>((x >> (8 * i)) & 0xFF);
  }
  return out;
}

nlohmann::ordered_json digests(const std::string& bytes) {
  return {{"sha256", sha256_hex(bytes)}, {"sha1", sha1_hex(bytes)}, {"size", bytes.size()}};
}

// "extra/x.jar" → "extra/qh_x.jar": how the launcher names its files in mods and resource packs.
std::string prefixed(const std::string& key) {
  // Only the last path component gets the prefix; a key without a slash gets it at the front, as
  // in "mods0.jar" → "qh_mods0.jar".
  const auto cut = key.rfind('/');
  if (cut == std::string::npos) return "qh_" + key;
  return key.substr(0, cut + 1) + "qh_" + key.substr(cut + 1);
}

}  // namespace

std::string sha1_hex(std::string_view bytes) { return hex_digest(EVP_sha1(), bytes); }

// Lets libzip write the archive to a temporary file, reads it back and removes the file. Order,
// times, attributes and the lack of compression are all fixed, which keeps the digests stable
// between runs.
std::string make_zip(const std::vector<ZipItem>& items) {
  char pattern[] = "/tmp/qh-game-zip-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  int code = 0;
  // mkstemp has already created the file; ZIP_TRUNCATE makes libzip disregard what is in it and
  // start a new archive.
  zip_t* za = zip_open(pattern, ZIP_TRUNCATE, &code);
  if (za == nullptr) throw std::runtime_error("zip_open");
  for (const auto& item : items) {
    // The last argument 0 leaves the data with the caller. libzip reads it only in zip_close, so
    // the items must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
    const zip_int64_t index = zip_file_add(za, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A successful zip_file_add hands the source over to the archive; only after a failure does
      // it still have to be freed here.
      zip_source_free(source);
      throw std::runtime_error("zip_file_add");
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za, at, ZIP_CM_STORE, 0);
    // A fixed time: the same items always make the same archive bytes.
    zip_file_set_mtime(za, at, 1700000000, 0);
    if (item.unix_mode != 0) {
      // On Unix the mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4
      // and is stored as 0x81A40000.
      zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, item.unix_mode << 16);
    } else {
      // With DOS as the system and no attributes, the entry carries no Unix mode at all.
      zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_DOS, 0);
    }
  }
  // The entries are really written here, so problems with the data or the disk show up at this
  // call. On success it also frees za.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  // libzip writes no file for an archive without entries: its bytes are none.
  if (items.empty()) {
    std::remove(pattern);
    return {};
  }
  std::string bytes;
  const int read_error = qh_base::read_file(pattern, bytes);
  std::remove(pattern);
  if (read_error != 0) throw std::runtime_error("read of the archive");
  return bytes;
}

// Each section below keeps three things in step: the bytes in by_path, the digests in m and the
// final place in g.expected. A new kind of file needs all three, or a sync test compares against
// an incomplete picture.
SyntheticGame SyntheticGame::make(const GameShape& shape, const Signer& signer, std::string base,
                                  std::string java_archive) {
  SyntheticGame g;
  g.base = std::move(base);
  g.java_archive = std::move(java_archive);
  const auto put = [&g](const std::string& path, std::string bytes) { g.by_path[path] = std::move(bytes); };
  nlohmann::ordered_json m = {{"version", shape.version}, {"timestamp", shape.timestamp}};

  // The client archive with its version file.
  const std::string version_json = nlohmann::ordered_json{{"id", shape.version}, {"type", "release"}}.dump(2);
  std::vector<ZipItem> client_items = {{"version.json", version_json}};
  if (shape.client_entries.empty()) {
    client_items.push_back({"net/minecraft/client/Main.class", content("client", 4096, shape.seed)});
  } else {
    client_items.insert(client_items.end(), shape.client_entries.begin(), shape.client_entries.end());
  }
  const std::string client_jar = make_zip(client_items);
  put("/files/client/client.jar", client_jar);
  g.expected["client/client.jar"] = client_jar;
  // The version file is expected twice: inside the jar and as a file of its own beside it.
  g.expected["client/version.json"] = version_json;
  const std::string client_url = g.base + "/files/client/client.jar";
  m["client"] = {{"url", client_url}, {"sha1", sha1_hex(client_jar)}, {"sha256", sha256_hex(client_jar)},
                 {"size", client_jar.size()}};
  // Copied from the manifest's entry, so the two answers cannot disagree about the client.
  g.client = {{"client", m["client"]}};

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  m["libraries"] = nlohmann::ordered_json::object();
  // Plain libraries come first, then the extra ones. With 3 plain libraries, i = 3 takes
  // extra_libraries[0].
  const int library_count = shape.libraries + static_cast<int>(shape.extra_libraries.size());
  for (int i = 0; i < library_count; ++i) {
    const bool extra = i >= shape.libraries;
    const std::string file = extra ? shape.extra_libraries[static_cast<std::size_t>(i - shape.libraries)]
                                   : "org/q/lib" + std::to_string(i) + "/lib" + std::to_string(i) + "-1.0.jar";
    const std::string bytes = content("library " + file, shape.library_size, shape.seed);
    nlohmann::ordered_json entry = {{"name", extra ? file : "org.q:lib" + std::to_string(i) + ":1.0"},
                                    {"fileName", file},
                                    {"url", g.base + "/files/libraries/" + file}};
    // Even indexes name the platform and odd ones leave it out, so a launcher meets both forms of
    // entry.
    if (i % 2 == 0) entry["platform"] = shape.os;
    entry.update(digests(bytes));
    list.push_back(entry);
    m["libraries"][file] = digests(bytes);
    put("/files/libraries/" + file, bytes);
    g.expected["libraries/" + file] = bytes;
  }
  // This library is listed, in the manifest and served, but not in g.expected: a home for shape.os
  // must not hold it. download_list() skips it by the "other-system" in its name.
  if (shape.other_system_library) {
    const std::string file = "org/q/other-system.jar";
    const std::string bytes = content("library " + file, shape.library_size, shape.seed);
    nlohmann::ordered_json entry = {{"name", "org.q:other-system:1.0"}, {"fileName", file},
                                    {"url", g.base + "/files/libraries/" + file}, {"platform", "windows"}};
    entry.update(digests(bytes));
    list.push_back(entry);
    m["libraries"][file] = digests(bytes);
    put("/files/libraries/" + file, bytes);
  }

  m["natives"] = nlohmann::ordered_json::object();
  for (int i = 0; i < shape.native_archives; ++i) {
    const std::string n = std::to_string(i);
    const std::string file = "org/lwjgl/lwjgl" + n + "-natives-" + shape.os + ".jar";
    const std::string so = content("native " + n, shape.native_size, shape.seed);
    const std::string so2 = content("native opengl " + n, shape.native_size, shape.seed);
    // The digests below cover the archive, while g.expected holds the two unpacked libraries
    // without their folders: "linux/x64/org/lwjgl/liblwjgl0.so" ends up as "natives/liblwjgl0.so".
    const std::string archive =
        make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                  {shape.os + "/x64/org/lwjgl/", ""},
                  {shape.os + "/x64/org/lwjgl/liblwjgl" + n + ".so", so},
                  {shape.os + "/x64/org/lwjgl/liblwjgl" + n + "_opengl.so", so2}});
    nlohmann::ordered_json entry = {{"name", "org.lwjgl:lwjgl" + n + ":3.3.3:natives-" + shape.os},
                                    {"fileName", file},
                                    {"url", g.base + "/files/natives/" + file}};
    entry.update(digests(archive));
    list.push_back(entry);
    m["natives"][file] = digests(archive);
    put("/files/natives/" + file, archive);
    g.expected["natives/liblwjgl" + n + ".so"] = so;
    g.expected["natives/liblwjgl" + n + "_opengl.so"] = so2;
  }
  g.libraries = {{"libraries", list}};

  // Asset objects: name 1 has no size, the last name shares the first one's content.
  nlohmann::ordered_json objects = nlohmann::ordered_json::object();
  std::string first_hash;
  for (int i = 0; i < shape.assets; ++i) {
    const std::string name = "minecraft/sounds/s" + std::to_string(i) + ".ogg";
    std::string bytes = content("asset " + name, shape.asset_size, shape.seed);
    // With 6 assets, s5 repeats the bytes of s0, so six names lead to five stored objects. The i
    // >= 2 test keeps a list of one or two assets free of duplicates.
    if (i == shape.assets - 1 && i >= 2) bytes = content("asset minecraft/sounds/s0.ogg", shape.asset_size, shape.seed);
    const std::string hash = sha1_hex(bytes);
    if (i == 0) first_hash = hash;
    nlohmann::ordered_json object = {{"hash", hash}};
    if (i != 1) object["size"] = bytes.size();
    objects[name] = object;
    // Objects lie in a folder named by the first two hash digits: "ab12…" becomes "ab/ab12…".
    const std::string path = hash.substr(0, 2) + "/" + hash;
    put("/" + path, bytes);
    g.expected["assets/objects/" + path] = bytes;
  }
  g.assets = signer.sign_asset_index({{"objects", objects}});

  // The override sections, file by file and as archives.
  struct Section {
    const char* name;
    const char* folder;  // under the game folder
    bool prefix;
  };
  m["zips"] = nlohmann::ordered_json::object();
  // "other" has an empty folder, so its files land directly in the game folder. Only mods and
  // resource packs get the file name prefix.
  for (const Section s : {Section{"mods", "mods/", true}, Section{"resourcepacks", "resourcepacks/", true},
                          Section{"config", "config/", false}, Section{"other", "", false}}) {
    const std::string section = s.name;
    m[section] = nlohmann::ordered_json::object();
    std::vector<ZipItem> items;
    for (int i = 0; i < shape.mods; ++i) {
      std::string key = section + std::to_string(i) + (section == "mods" ? ".jar" : ".txt");
      // From two mods on, the last one sits in a subfolder: "extra/mods1.jar" is expected as
      // "game/mods/extra/qh_mods1.jar".
      if (section == "mods" && i == shape.mods - 1 && i >= 1) key = "extra/" + key;
      const std::string bytes = content(section + " " + key, shape.mod_size, shape.seed);
      m[section][key] = digests(bytes);
      // Files of "other" have no section in their URL: "/override/other0.txt", but
      // "/override/config/config0.txt".
      const std::string url_path = section == "other" ? "/override/" + key : "/override/" + section + "/" + key;
      put(url_path, bytes);
      g.expected["game/" + std::string(s.folder) + (s.prefix ? prefixed(key) : key)] = bytes;
      // The archive keeps the plain key; the prefix appears only in the expected place.
      items.push_back({key, bytes});
    }
    const std::string archive = make_zip(items);
    const std::string zip_name = section + ".zip";
    put("/public/" + zip_name, archive);
    m["zips"][zip_name] = {{"sha256", sha256_hex(archive)}, {"size", archive.size()}, {"url", "/public/" + zip_name}};
  }

  // Without a Java archive the section stays in the manifest as an empty object.
  m["java"] = nlohmann::ordered_json::object();
  if (shape.java) {
    const std::string java =
        shape.java_program.empty() ? "#!/bin/sh\necho 'openjdk version \"21.0.5\"'\n" : shape.java_program;
    const std::string release = "JAVA_VERSION=\"21.0.5\"\n";
    // Everything sits under one top folder that the expected paths drop: "jdk-21.0.5/bin/java"
    // becomes "java/bin/java".
    const std::string archive = make_zip({{"jdk-21.0.5/", ""},
                                          {"jdk-21.0.5/bin/java", java},
                                          {"jdk-21.0.5/lib/jspawnhelper", "helper"},
                                          {"jdk-21.0.5/release", release}});
    put("/public/" + g.java_archive, archive);
    m["java"][g.java_archive] = {{"fileName", g.java_archive}, {"sha256", sha256_hex(archive)},
                                 {"size", archive.size()}};
    g.expected["java/bin/java"] = java;
    g.expected["java/release"] = release;
  }

  auto signed_manifest = signer.sign_manifest(m);
  if (!signed_manifest) throw std::runtime_error("manifest not signable: " + signed_manifest.error());
  g.manifest = std::move(*signed_manifest);
  return g;
}

std::string SyntheticGame::base_host() const {
  const auto start = base.find("://");
  return start == std::string::npos ? base : base.substr(start + 3);
}

Reply SyntheticGame::serve(const Request& request) const {
  // The query is cut off before the lookup. Without a '?' find() gives npos and substr keeps the
  // whole target.
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/meta/manifest") return Reply::text(200, manifest.dump());
  if (path == "/meta/client") return Reply::text(200, client.dump());
  if (path == "/meta/libraries") return Reply::text(200, libraries.dump());
  if (path == "/meta/assets") return Reply::text(200, assets.dump());
  if (auto it = by_path.find(path); it != by_path.end()) return Reply::text(200, it->second);
  return Reply::text(404, "not found");
}

// Follows the map's order, so the list is sorted by URL path and the same on every call.
std::vector<std::pair<std::string, std::string>> SyntheticGame::download_list() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (const auto& [path, bytes] : by_path) {
    if (path.starts_with("/override/")) continue;  // a first run takes the section archives
    if (path.find("other-system") != std::string::npos) continue;
    if (!seen.insert(path).second) continue;
    std::string target;
    if (path.starts_with("/files/")) {
      // Cuts "/files/", so "/files/client/client.jar" goes to "client/client.jar".
      target = path.substr(7);
    } else if (path.starts_with("/public/")) {
      target = path.substr(8);
    } else {
      // What remains are asset objects, whose path already begins with the slash that joins the
      // two parts.
      target = "assets/objects" + path;
    }
    out.emplace_back(path, target);
  }
  return out;
}

// Counts by URL path, so content shared by two asset names is added once.
std::uint64_t SyntheticGame::content_bytes() const {
  std::uint64_t total = 0;
  for (const auto& [path, target] : download_list()) total += by_path.at(path).size();
  return total;
}

}  // namespace qh_testkit
