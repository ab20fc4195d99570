// Reading and writing the text of ".hash_cache.json".
#include "qh_hash/cache.hpp"

#include <qh_json/canonical.hpp>
#include <qh_paths/text.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace qh_hash::cache {

const std::string* HashCacheEntry::find_hash(std::string_view name) const {
  for (const auto& [n, digest] : hashes) {
    if (n == name) return &digest;
  }
  return nullptr;
}

void HashCacheEntry::set_hash(std::string_view name, std::string digest) {
  for (auto& [n, d] : hashes) {
    if (n == name) {
      d = std::move(digest);
      return;
    }
  }
  hashes.emplace_back(std::string(name), std::move(digest));
}

HashCacheEntry* Entries::find(std::string_view key) {
  auto it = m_index.find(key);
  return it == m_index.end() ? nullptr : &m_items[it->second].second;
}

const HashCacheEntry* Entries::find(std::string_view key) const {
  auto it = m_index.find(key);
  return it == m_index.end() ? nullptr : &m_items[it->second].second;
}

HashCacheEntry& Entries::put(std::string key, HashCacheEntry entry) {
  if (auto* existing = find(key)) {
    *existing = std::move(entry);
    return *existing;
  }
  m_index.emplace(key, m_items.size());
  m_items.emplace_back(std::move(key), std::move(entry));
  return m_items.back().second;
}

namespace {

// Streams the JSON once and keeps only what the cache needs, in file order,
// with the rules of a JSON object: a repeated member name keeps its first
// position and takes its last value.
class EntriesReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<Entries> take() {
    if (!m_done || !m_files) return std::nullopt;
    Entries entries;
    for (auto& [key, entry] : m_files->items) {
      if (entry) entries.put(std::move(key), std::move(*entry));
    }
    return entries;
  }

  bool null() override { return scalar(Scalar::Other); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    m_string = std::move(v);
    return scalar(Scalar::String);
  }
  bool binary(binary_t&) override { return scalar(Scalar::Other); }

  bool start_object(std::size_t) override {
    if (m_skip > 0) {
      ++m_skip;
      return true;
    }
    switch (m_level) {
      case Level::Start:
        m_level = Level::Root;
        return true;
      case Level::Root:
        if (m_key == "files") {
          m_files.emplace();
          m_level = Level::Files;
        } else {
          m_skip = 1;
        }
        return true;
      case Level::Files:
        m_entry = {};
        m_level = Level::Entry;
        return true;
      case Level::Entry:
        field_not_scalar();
        m_skip = 1;
        return true;
    }
    return true;
  }

  bool end_object() override {
    if (m_skip > 0) {
      --m_skip;
      return true;
    }
    switch (m_level) {
      case Level::Entry:
        finish_entry();
        m_level = Level::Files;
        break;
      case Level::Files:
        m_level = Level::Root;
        break;
      case Level::Root:
        m_done = true;
        break;
      case Level::Start:
        break;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    if (m_skip > 0 || m_level == Level::Start) {
      ++m_skip;  // a top level that is not an object reads as nothing
      return true;
    }
    if (m_level == Level::Entry) {
      field_not_scalar();
    } else {
      value_not_object();
    }
    m_skip = 1;
    return true;
  }
  bool end_array() override {
    if (m_skip > 0) --m_skip;
    return true;
  }

  bool key(string_t& k) override {
    if (m_skip > 0) return true;
    if (m_level == Level::Entry) {
      m_field = k;
    } else {
      m_key = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Level { Start, Root, Files, Entry };
  enum class Scalar { Number, String, Other };

  struct EntryFields {
    std::optional<double> size, mtime;
    std::optional<std::string> sha1, sha256;
  };
  struct Files {
    std::vector<std::pair<std::string, std::optional<HashCacheEntry>>> items;
    std::unordered_map<std::string, std::size_t> index;
    void set(const std::string& key, std::optional<HashCacheEntry> entry) {
      auto [it, added] = index.emplace(key, items.size());
      if (added) {
        items.emplace_back(key, std::move(entry));
      } else {
        items[it->second].second = std::move(entry);
      }
    }
  };

  bool number(double v) {
    m_number = v;
    return scalar(Scalar::Number);
  }

  bool scalar(Scalar kind) {
    if (m_skip > 0) return true;
    switch (m_level) {
      case Level::Start:
        m_skip = 0;  // a scalar document: nothing to read
        break;
      case Level::Root:
      case Level::Files:
        value_not_object();
        break;
      case Level::Entry:
        if (m_field == "size") {
          m_entry.size = kind == Scalar::Number ? std::optional(m_number) : std::nullopt;
        } else if (m_field == "mtimeMs") {
          m_entry.mtime = kind == Scalar::Number ? std::optional(m_number) : std::nullopt;
        } else if (m_field == "sha1") {
          m_entry.sha1 = kind == Scalar::String ? std::optional(m_string) : std::nullopt;
        } else if (m_field == "sha256") {
          m_entry.sha256 = kind == Scalar::String ? std::optional(m_string) : std::nullopt;
        }
        break;
    }
    return true;
  }

  // A member of the root or of "files" whose value is not an object.
  void value_not_object() {
    if (m_level == Level::Root && m_key == "files") m_files.reset();
    if (m_level == Level::Files) m_files->set(m_key, std::nullopt);
  }

  // A field of an entry whose value is an object or array.
  void field_not_scalar() {
    if (m_field == "size") m_entry.size.reset();
    if (m_field == "mtimeMs") m_entry.mtime.reset();
    if (m_field == "sha1") m_entry.sha1.reset();
    if (m_field == "sha256") m_entry.sha256.reset();
  }

  void finish_entry() {
    if (!m_entry.size || !m_entry.mtime) {
      m_files->set(m_key, std::nullopt);
      return;
    }
    HashCacheEntry entry;
    entry.size = size_from_double(*m_entry.size);
    entry.mtime_ms = *m_entry.mtime;
    if (m_entry.sha1) entry.hashes.emplace_back("sha1", std::move(*m_entry.sha1));
    if (m_entry.sha256) entry.hashes.emplace_back("sha256", std::move(*m_entry.sha256));
    m_files->set(m_key, std::move(entry));
  }

  static std::uint64_t size_from_double(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }

  Level m_level = Level::Start;
  int m_skip = 0;
  bool m_done = false;
  std::string m_key, m_field, m_string;
  double m_number = 0.0;
  EntryFields m_entry;
  std::optional<Files> m_files;
};

}  // namespace

Entries parse_entries(std::string_view text) {
  text = qh_paths::node::strip_utf8_bom(text);
  EntriesReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return {};
  return reader.take().value_or(Entries{});
}

std::string format_time(double mtime_ms) {
  if (!std::isfinite(mtime_ms)) return "null";
  if (mtime_ms == 0.0) return "0";  // -0.0 as well
  if (std::trunc(mtime_ms) == mtime_ms && std::fabs(mtime_ms) < 1e21) return fmt::format("{:.0f}", mtime_ms);
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, mtime_ms, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string serialize(const Entries& entries) {
  std::string out;
  out.reserve(32 + entries.size() * 192);
  out += R"({"version":1,"files":{)";
  bool first = true;
  for (const auto& [key, entry] : entries) {
    if (!first) out.push_back(',');
    first = false;
    qh_json::append_canonical_string(out, key);
    out += R"(:{"size":)";
    out += fmt::format("{}", entry.size);
    out += R"(,"mtimeMs":)";
    out += format_time(entry.mtime_ms);
    for (const auto& [name, digest] : entry.hashes) {
      out.push_back(',');
      qh_json::append_canonical_string(out, name);
      out.push_back(':');
      qh_json::append_canonical_string(out, digest);
    }
    out.push_back('}');
  }
  out += "}}";
  return out;
}

}  // namespace qh_hash::cache
