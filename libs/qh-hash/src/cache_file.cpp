// Reading and writing the text of ".hash_cache.json".
#include "qh_hash/cache.hpp"

#include <qh_json/canonical.hpp>
#include <qh_json/records.hpp>
#include <qh_paths/text.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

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

// An entry as the file gives it; a field of another kind counts as absent, and a
// field given twice takes its last value.
struct EntryFields {
  std::optional<double> size, mtime;
  std::optional<std::string> sha1, sha256;
};

// The members of "files", kept straight in the entries as they come: a key given
// twice keeps its first place and takes its last value. A value that is no entry
// (not an object, or without size or time) keeps its key's place, since a later
// value of that key may still fill it, and is dropped at the end.
class FileEntries {
 public:
  using mapped_type = EntryFields;

  EntryFields& insert_or_assign(std::string key, EntryFields fields) {
    finish();
    m_key = std::move(key);
    m_fields = std::move(fields);
    m_pending = true;
    return m_fields;
  }

  [[nodiscard]] Entries take() && {
    finish();
    if (!m_dropped) return std::move(m_entries);
    Entries kept;
    for (const auto& [key, entry] : m_entries) {
      if (!is_dropped(entry)) kept.put(key, entry);
    }
    return kept;
  }

 private:
  // No entry read from the file has a time that is not a number.
  static bool is_dropped(const HashCacheEntry& entry) { return std::isnan(entry.mtime_ms); }

  static std::uint64_t size_from_double(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }

  // Files the member read last.
  void finish() {
    if (!m_pending) return;
    m_pending = false;
    HashCacheEntry entry;
    if (!m_fields.size || !m_fields.mtime) {
      entry.mtime_ms = std::numeric_limits<double>::quiet_NaN();
      m_dropped = true;
    } else {
      entry.size = size_from_double(*m_fields.size);
      entry.mtime_ms = *m_fields.mtime;
      entry.hashes.reserve(static_cast<std::size_t>(m_fields.sha1.has_value()) + m_fields.sha256.has_value());
      if (m_fields.sha1) entry.hashes.emplace_back("sha1", std::move(*m_fields.sha1));
      if (m_fields.sha256) entry.hashes.emplace_back("sha256", std::move(*m_fields.sha256));
    }
    m_entries.put(std::move(m_key), std::move(entry));
  }

  Entries m_entries;
  std::string m_key;
  EntryFields m_fields;
  bool m_pending = false;
  bool m_dropped = false;
};

struct CacheFile {
  std::optional<FileEntries> files;
};

using qh_json::field;
using qh_json::Null;
using qh_json::Repeat;

constexpr qh_json::Field kEntryFields[] = {
    field<&EntryFields::size>("size", qh_json::kNumber<std::optional<double>>, Null::ByType, Repeat::LastWins),
    field<&EntryFields::mtime>("mtimeMs", qh_json::kNumber<std::optional<double>>, Null::ByType, Repeat::LastWins),
    field<&EntryFields::sha1>("sha1", qh_json::kText<std::optional<std::string>>, Null::ByType, Repeat::LastWins),
    field<&EntryFields::sha256>("sha256", qh_json::kText<std::optional<std::string>>, Null::ByType, Repeat::LastWins),
};
constexpr auto kEntry = qh_json::record_of<EntryFields>("an entry", kEntryFields);
constexpr auto kFiles = qh_json::map_of<std::optional<FileEntries>>(kEntry);
constexpr qh_json::Field kCacheFileFields[] = {
    field<&CacheFile::files>("files", kFiles, Null::ByType, Repeat::LastWins),
};
constexpr auto kCacheFile = qh_json::record_of<CacheFile>("a hash cache file", kCacheFileFields);

// Anything that does not fit reads as absent; the nesting of skipped values is not
// limited.
constexpr qh_json::RecordOptions kReadOptions{.read = {.max_depth = std::numeric_limits<std::size_t>::max()},
                                              .lenient = true};

}  // namespace

Entries parse_entries(std::string_view text) {
  // A second byte-order mark is passed over as well, as the file has always been read.
  text = qh_paths::node::strip_utf8_bom(qh_paths::node::strip_utf8_bom(text));
  auto file = qh_json::read_record(text, kCacheFile, kReadOptions);
  if (!file || !file->files) return {};
  return std::move(*file->files).take();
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
