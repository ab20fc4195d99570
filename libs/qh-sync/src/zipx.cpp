#include "qh_sync/zipx.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "qh_base/utf8.hpp"
#include "qh_base/fd.hpp"
#include "qh_base/try.hpp"
#include "leftovers.hpp"
#include "qh_paths/text.hpp"
#include "qh_sync/flush.hpp"
#include "zip_entry.hpp"

namespace qh_sync::zipx {
namespace {

namespace fs = std::filesystem;
using qh_paths::node::FsError;

SyncError other(std::string message) { return SyncError{SyncError::Other{std::move(message)}}; }

SyncError fs_error(std::string_view op, fs::path path, int os_error) {
  return SyncError{SyncError::Io{FsError::from_errno(op, std::move(path), os_error)}};
}

SyncError fs_error(std::string_view op, fs::path path, std::error_code code) {
  return SyncError{SyncError::Io{FsError(op, std::move(path), code)}};
}

SyncError unsafe(std::string name) {
  return SyncError{SyncError::UnsafePath{qh_security::PathSafetyError{
      qh_security::PathSafetyError::EscapesTarget{std::move(name)}}}};
}

std::string archive_message(zip* archive) { return zip_strerror(archive); }

std::string code_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct FileCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using EntryReader = std::unique_ptr<zip_file_t, FileCloser>;

// Whether a folder that can't be listed holds nothing: it is not there, or it is no
// folder. One that is there but can't be read (left by a program run as another user)
// holds what an archive of it would lack.
bool nothing_to_list(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  return status.type() == fs::file_type::not_found || (!ec && !fs::is_directory(status));
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Unix mode of the entry when the archive was made on a Unix system and says so.
std::optional<std::uint32_t> unix_mode(zip* archive, std::uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return std::nullopt;
  if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
  const std::uint32_t mode = attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

// A link target that, resolved from the link's own folder, stays inside the top folder
// of the link's entry name ("jdk/legal/a/LICENSE" -> "../b/LICENSE" stays in "jdk"); a
// link at the top level may only lead down.
bool link_target_stays_inside(std::string_view entry_name, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos ||
      target.find('\0') != std::string_view::npos) {
    return false;
  }
  const auto pieces = [](std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('/', start), text.size());
      const std::string_view piece = text.substr(start, end - start);
      if (!piece.empty() && piece != ".") out.push_back(piece);
      start = end + 1;
    }
    return out;
  };
  std::vector<std::string_view> folder = pieces(entry_name);
  if (!folder.empty()) folder.pop_back();  // the link's own name
  const std::size_t floor = folder.empty() ? 0 : 1;
  for (const std::string_view piece : pieces(target)) {
    if (piece == "..") {
      if (folder.size() <= floor) return false;
      folder.pop_back();
    } else {
      folder.push_back(piece);
    }
  }
  return true;
}

// The size the archive declares for the entry's content.
Result<std::uint64_t> declared_size(zip* archive, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return std::unexpected(other(archive_message(archive)));
  if ((st.valid & ZIP_STAT_SIZE) == 0) return std::unexpected(other("entry without a declared size"));
  return static_cast<std::uint64_t>(st.size);
}

SyncError too_large(std::uint64_t index, std::uint64_t limit) {
  return other(fmt::format("archive entry {} is larger than {} bytes", index, limit));
}

// The entry's content, refused before it is read when it declares more than `limit`
// bytes, and while it is read when it gives more than it declared.
Result<std::vector<std::byte>> read_entry(zip* archive, std::uint64_t index, std::uint64_t limit) {
  auto declared = QH_TRY(declared_size(archive, index));
  if (declared > limit) return std::unexpected(too_large(index, limit));
  EntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) return std::unexpected(other(archive_message(archive)));
  std::vector<std::byte> out;
  std::byte buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(reader.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(other(zip_file_strerror(reader.get())));
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > declared) return std::unexpected(too_large(index, declared));
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Copies the entry into a fresh temporary file beside `path`, then renames it into place.
Result<void> write_entry_file(zip* archive, std::uint64_t index, const fs::path& path,
                              std::optional<std::uint32_t> mode) {
  auto declared = QH_TRY(declared_size(archive, index));
  const mode_t permissions = mode ? static_cast<mode_t>(*mode & 0755) : static_cast<mode_t>(0644);
  return detail::write_entry_file(archive, index, path,
                                  {declared, detail::unpack_temp_pattern(path), permissions, too_large(index, declared)});
}

Result<void> write_entry_link(zip* archive, std::uint64_t index, std::string_view name, const fs::path& path) {
  auto target = QH_TRY(read_entry(archive, index, PATH_MAX));
  const std::string text(reinterpret_cast<const char*>(target.data()), target.size());
  if (!link_target_stays_inside(name, text)) {
    return std::unexpected(unsafe(std::string(name) + " -> " + text));
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (::symlink(text.c_str(), path.c_str()) != 0) return std::unexpected(fs_error("open", path, errno));
  return {};
}

using NameRewrite = std::string (*)(std::string_view);

Result<std::uint64_t> extract(const fs::path& archive_path, const fs::path& target, NameRewrite rewrite,
                              const ExtractLimits& limits) {
  auto archive = QH_TRY(open_zip(archive_path));
  QH_TRY_VOID(check_limits(archive, limits));
  zip* za = archive.raw();
  std::uint64_t written = 0;
  std::set<fs::path> links;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0) return std::unexpected(other(archive_message(za)));
    auto name = QH_TRY(archive.name(i));
    if (ends_with_separator(name)) continue;
    const std::string joined_name = rewrite ? rewrite(name) : name;
    auto path = qh_security::safe_join(target, joined_name);
    if (!path) return std::unexpected(SyncError{SyncError::UnsafePath{std::move(path.error())}});
    // "." or "a/.." names the target folder itself.
    if (path->lexically_normal().lexically_relative(target.lexically_normal()).empty() ||
        path->lexically_normal().lexically_relative(target.lexically_normal()) == ".") {
      return std::unexpected(unsafe(joined_name));
    }
    const auto mode = unix_mode(za, i);
    if (mode && S_ISDIR(*mode)) continue;
    // Nothing is written through a link that this archive made.
    for (fs::path folder = path->parent_path(); !links.empty() && folder.has_relative_path() && folder != target;
         folder = folder.parent_path()) {
      if (links.contains(folder.lexically_normal())) return std::unexpected(unsafe(joined_name));
    }
    if (path->has_parent_path()) {
      std::error_code ec;
      fs::create_directories(path->parent_path(), ec);
      if (ec) return std::unexpected(fs_error("mkdir", path->parent_path(), ec));
    }
    const bool link = mode && S_ISLNK(*mode);
    QH_TRY_VOID(link ? write_entry_link(za, i, joined_name, *path) : write_entry_file(za, i, *path, mode));
    if (link) links.insert(path->lexically_normal());
    ++written;
  }
  return written;
}

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const noexcept { zip_discard(archive); }

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(m_archive.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::string> ZipArchive::name(std::uint64_t index) const {
  const char* text = zip_get_name(m_archive.get(), index, ZIP_FL_ENC_GUESS);
  if (text == nullptr) return std::unexpected(other(archive_message(m_archive.get())));
  return std::string(text);
}

std::optional<std::uint64_t> ZipArchive::find(std::string_view wanted) const {
  if (wanted.find('\0') == std::string_view::npos) {
    const std::string key(wanted);
    const zip_int64_t i = zip_name_locate(m_archive.get(), key.c_str(), ZIP_FL_ENC_GUESS);
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  const std::uint64_t count = entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* text = zip_get_name(m_archive.get(), i, ZIP_FL_ENC_GUESS);
    if (text != nullptr && std::string_view(text) == wanted) return i;
  }
  return std::nullopt;
}

Result<std::vector<std::byte>> ZipArchive::read(std::uint64_t index, std::uint64_t limit) const {
  return read_entry(m_archive.get(), index, limit);
}

Result<ZipArchive> open_zip(const fs::path& archive_path) {
  {
    qh_base::UniqueFd probe(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe) return std::unexpected(fs_error("open", archive_path, errno));
  }
  int code = 0;
  zip* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return std::unexpected(other(code_message(code)));
  return ZipArchive(archive);
}

Result<void> check_limits(const ZipArchive& archive, const ExtractLimits& limits) {
  const std::uint64_t count = archive.entry_count();
  if (count > limits.entries)
    return std::unexpected(other(fmt::format("archive holds {} entries, more than {}", count, limits.entries)));
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto declared = QH_TRY(declared_size(archive.raw(), i));
    total += std::min(declared, limits.total_bytes + 1);  // no overflow: each term is bounded
    if (total > limits.total_bytes)
      return std::unexpected(other(fmt::format("archive unpacks to more than {} bytes", limits.total_bytes)));
  }
  return {};
}

Result<std::uint64_t> extract_zip(const fs::path& archive_path, const fs::path& target, const ExtractLimits& limits) {
  return extract(archive_path, target, nullptr, limits);
}

std::string prefixed_entry_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut == std::string_view::npos) return "qh_" + std::string(name);
  const std::string_view head = name.substr(0, cut);
  const std::string_view tail = name.substr(cut + 1);
  if (cut == 0 || head == ".") return "qh_" + std::string(tail);
  return std::string(head) + "/qh_" + std::string(tail);
}

Result<std::uint64_t> extract_zip_task(OverrideSection section, const fs::path& archive_path, const fs::path& target) {
  if (section == OverrideSection::Config || section == OverrideSection::Other) return extract_zip(archive_path, target);
  // An archive that can't be read, or one beyond the bounds, is refused before the old files go.
  {
    auto archive = QH_TRY(open_zip(archive_path));
    QH_TRY_VOID(check_limits(archive, ExtractLimits{}));
  }
  std::error_code ec;
  if (fs::exists(target, ec)) {
    fs::directory_iterator it(target, ec);
    if (ec) return std::unexpected(fs_error("scandir", target, ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = qh_base::utf8_lossy(it->path().filename().string());
      if (!name.starts_with("qh_") || name.starts_with("qh_addon_")) continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
  return extract(archive_path, target, &prefixed_entry_name, ExtractLimits{});
}

std::string backup_entry_name(std::string_view relative, bool folder) {
  std::string name(relative);
  if (folder) name += '/';
  return name;
}

namespace {

// Adds the entry `name`: a folder's ("name/") when `path` is empty, else the regular
// file's at `path`, deflated at level 1 and read when the archive is written; dated
// as every entry the launcher writes. A file that can't be opened fails now, before
// anything is written. The name is marked UTF-8 where its bytes are UTF-8; any other,
// and one the writer refuses so marked (a name holding a control character), goes in
// as its own bytes, unmarked, and unzip on Linux gives them back as they were (libzip
// stores a name said to be in code page 437 as it is). Gives 0 once added, or the
// writer's refusal of the name: ZIP_ER_INVAL when it takes no entry under these bytes
// (a name of UTF-8's shape that is not UTF-8: overlong, a surrogate, past U+10FFFF),
// ZIP_ER_EXISTS when it holds an entry of that name as it compares names (a name
// that is not UTF-8 read in code page 437): no entry ever takes another's place.
Result<int> add_entry(zip* writer, const std::string& name, const fs::path& path) {
  zip_source_t* source = nullptr;
  if (!path.empty()) {
    {
      qh_base::UniqueFd probe(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (!probe) return std::unexpected(fs_error("open", path, errno));
    }
    source = zip_source_file(writer, path.c_str(), 0, -1);
    if (source == nullptr) return std::unexpected(other(archive_message(writer)));
  }
  const bool utf8 = qh_base::is_valid_utf8(name);
  zip_int64_t index = -1;
  for (const zip_flags_t mark : {ZIP_FL_ENC_UTF_8, ZIP_FL_ENC_CP437}) {
    if (mark == ZIP_FL_ENC_UTF_8 && !utf8) continue;
    index = source == nullptr ? zip_dir_add(writer, name.c_str(), mark)
                              : zip_file_add(writer, name.c_str(), source, mark);
    if (index >= 0 || zip_error_code_zip(zip_get_error(writer)) != ZIP_ER_INVAL) break;
  }
  if (index < 0) {
    if (source != nullptr) zip_source_free(source);
    const int refused = zip_error_code_zip(zip_get_error(writer));
    if (refused != ZIP_ER_INVAL && refused != ZIP_ER_EXISTS) return std::unexpected(other(archive_message(writer)));
    zip_error_clear(writer);
    return refused;
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if ((source != nullptr && zip_set_file_compression(writer, at, ZIP_CM_DEFLATE, 1) != 0) ||
      zip_file_set_dostime(writer, at, 0, 0x21, 0) != 0) {
    return std::unexpected(other(archive_message(writer)));
  }
  return 0;
}

// Whether the archive's entry at `index` holds exactly the file's bytes.
Result<bool> same_bytes(zip* archive, zip_uint64_t index, const fs::path& path) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return std::unexpected(other(archive_message(archive)));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fs_error("stat", path, ec));
  if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size != size) return false;
  qh_base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(fs_error("open", path, errno));
  const EntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) return std::unexpected(other(archive_message(archive)));
  constexpr std::size_t kPiece = 64 * 1024;
  std::string ours(kPiece, '\0');
  std::string theirs(kPiece, '\0');
  for (std::uintmax_t left = size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(left, kPiece));
    const zip_int64_t got = zip_fread(reader.get(), ours.data(), want);
    if (got < 0) return std::unexpected(other(zip_error_strerror(zip_file_get_error(reader.get()))));
    if (static_cast<std::size_t>(got) != want) return false;
    std::size_t read = 0;
    while (read < want) {
      const ssize_t n = ::read(file.get(), theirs.data() + read, want - read);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fs_error("read", path, errno));
      if (n == 0) return false;  // shorter than it was a moment ago
      read += static_cast<std::size_t>(n);
    }
    if (std::string_view(ours.data(), want) != std::string_view(theirs.data(), want)) return false;
    left -= want;
  }
  return true;
}

// "dir/name.jar" with the number: "dir/name (2).jar"; a name without an extension
// (or a hidden one, ".name") takes it at its end, and so does a folder's:
// "dir/sub/" -> "dir/sub (2)/".
std::string numbered_name(std::string_view name, int number) {
  const std::string_view folder = name.ends_with('/') ? "/" : "";
  name.remove_suffix(folder.size());
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = folder.empty() ? name.rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos || dot <= base) dot = name.size();
  return fmt::format("{} ({}){}{}", name.substr(0, dot), number, name.substr(dot), folder);
}

// One of the player's files or folders for the backup: its entry name as
// backup_entry_name gives it, and the file (none: a folder).
struct Listed {
  std::string name;
  fs::path path;
};

// An archive's entries before anything is added, by their names' own bytes (libzip's
// own lookup finds a name that is not UTF-8 only as read in code page 437), and the
// archive that holds them.
struct Held {
  zip* archive = nullptr;
  std::map<std::string, zip_uint64_t, std::less<>> names;
};

// Puts one listed file or folder in `archive` unless `held` keeps it already, and
// gives the name of the entry added (nothing: kept). The walk of names add_to_zip
// describes, one for a new backup and an addition alike, so that an addition finds
// each file where an earlier backup put it: its own name, then "name (2).ext"… past
// each name `held` keeps other bytes under, each the writer holds as it compares
// names, and each other than its own that is listed; where the writer takes no entry
// under the name's bytes, the same from the name with U+FFFD for what is not UTF-8.
Result<std::optional<std::string>> place(zip* archive, const Held& held, const Listed& item,
                                         const std::set<std::string_view>& listed) {
  std::string base = item.name;
  for (int number = 1;; ++number) {
    const std::string candidate = number == 1 ? base : numbered_name(base, number);
    if (const auto kept = held.names.find(candidate); kept != held.names.end()) {
      if (item.path.empty()) return std::nullopt;
      auto same = QH_TRY(same_bytes(held.archive, kept->second, item.path));
      if (same) return std::nullopt;
      continue;
    }
    if (candidate != item.name && listed.contains(candidate)) continue;
    const int refused = QH_TRY(add_entry(archive, candidate, item.path));
    if (refused == 0) return candidate;
    if (refused == ZIP_ER_EXISTS) continue;
    std::string repaired = qh_base::utf8_lossy(item.name);
    if (base != item.name || repaired == item.name) return std::unexpected(other(code_message(refused)));
    base = std::move(repaired);
    number = 0;
  }
}

// A copy of the file at `from` into `to`, a new file (never through a link).
Result<void> copy_file_bytes(const fs::path& from, const fs::path& to) {
  qh_base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return std::unexpected(fs_error("open", from, errno));
  qh_base::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return std::unexpected(fs_error("open", to, errno));
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fs_error("read", from, errno));
    if (n == 0) break;
    if (const int error = qh_base::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return std::unexpected(fs_error("write", to, error));
    }
  }
  if (const int error = out.close_checked()) return std::unexpected(fs_error("write", to, error));
  return {};
}

// Whether link() failed only because the file system has no hard links.
bool no_hard_links(int error) {
  return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS || error == EXDEV;
}

// The temporary an archive is built under beside its final name.
fs::path temp_of(const fs::path& archive_path) {
  fs::path temp = archive_path;
  temp += ".tmp";
  return temp;
}

// Gives up an archive being written under `temp` (the writer, when open) and the
// temporary with it.
void discard(zip* writer, const fs::path& temp) {
  if (writer != nullptr) zip_discard(writer);
  std::error_code ignored;
  fs::remove(temp, ignored);
}

// Opens for writing the archive that is to take archive_path's name, under its
// temporary: the archive there under a second name, to add to, or a new, empty one.
// The ZIP writer builds the whole new archive beside the temporary and renames it
// over that name, so the old archive keeps its name and its bytes, whole, until
// seal() renames the new one over it, and the room it takes is the new archive's:
// the second name is a hard link, a byte copy only where the file system has none.
// A temporary left by an earlier run goes first (it may be such a link: nothing is
// ever written into it). Nothing of ours is left under the temporary's name when
// it fails.
Result<zip*> open_writer(const fs::path& archive_path, bool add) {
  const fs::path temp = temp_of(archive_path);
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(fs_error("unlink", temp, errno));
  if (add) {
    if (::link(archive_path.c_str(), temp.c_str()) != 0) {
      const int error = errno;
      if (!no_hard_links(error)) return std::unexpected(fs_error("link", temp, error));
      if (auto copied = copy_file_bytes(archive_path, temp); !copied) {
        std::error_code ignored;
        if (fs::is_regular_file(fs::symlink_status(temp, ignored))) fs::remove(temp, ignored);
        return std::unexpected(std::move(copied.error()));
      }
    }
  } else {
    qh_base::UniqueFd created(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!created) return std::unexpected(fs_error("open", archive_path, errno));
  }
  int code = 0;
  zip* writer = zip_open(temp.c_str(), add ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (writer == nullptr) {
    discard(nullptr, temp);
    return std::unexpected(other(code_message(code)));
  }
  return writer;
}

// The end of writing an archive under `temp`: written, flushed to the disk and only
// then renamed over `archive_path`, whose folder is flushed after the rename. A
// failure before the rename removes the temporary and keeps the old archive.
Result<void> seal(zip* writer, const fs::path& temp, const fs::path& archive_path) {
  if (zip_close(writer) != 0) {
    SyncError error = other(archive_message(writer));
    discard(writer, temp);
    return std::unexpected(std::move(error));
  }
  // On the disk before it takes the old archive's name, which it must never leave to
  // an archive still in memory.
  if (const std::error_code flushed = flush::durable(temp)) {
    discard(nullptr, temp);
    return std::unexpected(fs_error("fsync", temp, flushed));
  }
  if (::rename(temp.c_str(), archive_path.c_str()) != 0) {
    SyncError error = fs_error("rename", archive_path, errno);
    discard(nullptr, temp);
    return std::unexpected(std::move(error));
  }
  const fs::path folder = archive_path.has_parent_path() ? archive_path.parent_path() : fs::path(".");
  if (const std::error_code flushed = flush::durable(folder, flush::Folder::JustWritten)) {
    return std::unexpected(fs_error("fsync", folder, flushed));
  }
  return {};
}

// Every file and folder below `folder`, depth first and sorted by name bytes, named
// by backup_entry_name relative to root; symbolic links and special files are left
// out. A folder that can't be listed whole fails it.
Result<void> list_folder(const fs::path& root, const fs::path& folder, std::vector<Listed>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fs_error("scandir", folder, ec));
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // A listing cut short would leave files out of an archive that says it holds the folder.
  if (ec) return std::unexpected(fs_error("scandir", folder, ec));
  std::ranges::sort(entries, [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : entries) {
    std::error_code type_ec;
    const fs::file_status type = entry.symlink_status(type_ec);
    if (type_ec) return std::unexpected(fs_error("stat", entry.path(), type_ec));
    if (fs::is_symlink(type)) continue;
    const bool is_folder = fs::is_directory(type);
    const std::string name = backup_entry_name(entry.path().lexically_relative(root).native(), is_folder);
    if (is_folder) {
      out.push_back({name, {}});
      QH_TRY_VOID(list_folder(root, entry.path(), out));
      continue;
    }
    // Only regular files: a FIFO or device in the folder would block or never end.
    if (fs::is_regular_file(type)) out.push_back({name, entry.path()});
  }
  return {};
}

}  // namespace

Result<void> pack_dir(zip* writer, const fs::path& root, const fs::path& folder) {
  std::vector<Listed> items;
  QH_TRY_VOID(list_folder(root, folder, items));
  std::set<std::string_view> listed;
  for (const Listed& item : items) listed.insert(item.name);
  for (const Listed& item : items) QH_TRY_VOID(place(writer, Held{}, item, listed));
  return {};
}

Result<bool> zip_dir(const fs::path& source, const fs::path& archive_path) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) {
    if (nothing_to_list(source)) return false;
    return std::unexpected(fs_error("scandir", source, ec));
  }
  if (it == fs::directory_iterator()) return false;

  zip* writer = QH_TRY(open_writer(archive_path, false));
  const fs::path temp = temp_of(archive_path);
  if (auto packed = pack_dir(writer, source, source); !packed) {
    discard(writer, temp);
    return std::unexpected(std::move(packed.error()));
  }
  if (zip_get_num_entries(writer, 0) == 0) {
    // Only symbolic links: nothing to keep, and the previous archive stays.
    discard(writer, temp);
    return false;
  }
  QH_TRY_VOID(seal(writer, temp, archive_path));
  return true;
}

Result<bool> add_to_zip(const fs::path& source, std::span<const std::string> names, const fs::path& archive_path) {
  struct ::stat st {};
  const bool existing = ::lstat(archive_path.c_str(), &st) == 0;
  if (!existing && errno != ENOENT) return std::unexpected(fs_error("stat", archive_path, errno));
  if (existing && !S_ISREG(st.st_mode)) return std::unexpected(fs_error("open", archive_path, EISDIR));

  // First what to add, found on the archive as it is, opened to be added to but never
  // written: each name is tried there as the writer will take it. Most often it holds
  // everything already, and is then neither copied nor written.
  std::vector<Listed> additions;
  {
    int code = 0;
    zip* plan = zip_open(archive_path.c_str(), existing ? 0 : ZIP_CREATE, &code);
    if (plan == nullptr) {
      return std::unexpected(other(qh_paths::node::path_to_text(archive_path) + ": " + code_message(code)));
    }
    const std::unique_ptr<zip, ZipArchive::Closer> closer(plan);
    Held held{plan, {}};
    const zip_int64_t count = zip_get_num_entries(plan, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(plan, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (raw == nullptr) return std::unexpected(other(archive_message(plan)));
      held.names.emplace(raw, static_cast<zip_uint64_t>(i));
    }
    // Every name listed is its own file's or folder's: no other name given to a file
    // takes one of them, even one that comes later in the list (a browser's "x (2).jar"
    // beside an "x.jar" with other bytes). They are walked in byte order, as a new
    // backup walks a folder, so that of two names the writer reads alike the same one
    // keeps its name whatever the order of the list.
    const std::set<std::string_view> listed(names.begin(), names.end());
    for (const std::string_view name : listed) {
      Listed item{std::string(name), name.ends_with('/') ? fs::path() : source / fs::path(name)};
      auto added = QH_TRY(place(plan, held, item, listed));
      if (added) additions.push_back({std::move(*added), std::move(item.path)});
    }
  }
  if (additions.empty()) return false;

  zip* writer = QH_TRY(open_writer(archive_path, existing));
  const fs::path temp = temp_of(archive_path);
  for (const Listed& addition : additions) {
    auto added = add_entry(writer, addition.name, addition.path);
    if (!added || *added != 0) {
      discard(writer, temp);
      return std::unexpected(added ? other(code_message(*added)) : std::move(added.error()));
    }
  }
  QH_TRY_VOID(seal(writer, temp, archive_path));
  return true;
}

}  // namespace qh_sync::zipx

namespace qh_sync::java {

std::vector<std::filesystem::path> find_jdk_dir(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    const std::string name = qh_base::utf8_lossy(it->path().filename().string());
    if (name.size() >= 6 && name.starts_with("jdk-21")) found.push_back(it->path());
  }
  return found;
}

}  // namespace qh_sync::java
