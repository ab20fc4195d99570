// ZIP archives of the synchronisation: unpacking downloaded archives into a folder,
// the override sections' archive fall-back, and the mods backup.
//
//   auto n = qh_sync::zipx::extract_zip(jar_path, "/home/u/.qh/runtime");  // files written
//   auto archive = qh_sync::zipx::open_zip(client_jar);
//   if (auto i = archive->find("version.json")) auto bytes = archive->read(*i);
//   qh_sync::zipx::zip_dir(game / "mods", home / "mods_backup.zip");
//
// Every call is blocking file work: run it on the blocking pool. Entry names are
// joined to the target with qh_security::safe_join, so names with "..", absolute
// names, drive prefixes and backslash tricks are refused before anything is
// written for them, and nothing is written through a link the archive itself made.
// Each file is written under a temporary name beside its target
// and renamed into place only once its content and CRC-32 have been checked, so a
// damaged entry never leaves a half-written file. Unix mode bits of an entry are
// kept, masked to 0755; a symbolic link entry is created only when its target is
// relative and, resolved from the link's folder, stays inside the top folder of the
// link's entry name (a link at the top level only leads down), so it cannot lead out
// of the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qh_sync/error.hpp"
#include "qh_sync/override_section.hpp"

struct zip;  // libzip's archive

namespace qh_sync::zipx {

// Failures are SyncError UnsafePath (a refused entry name or link), Io (FsError with
// operation and path) or Other (the ZIP reader's or writer's message).
template <class T>
using Result = std::expected<T, SyncError>;

// An open archive over a file; entries are addressed by their central-directory index.
class ZipArchive {
 public:
  struct Closer {
    void operator()(zip* archive) const noexcept;
  };

  explicit ZipArchive(zip* archive) : m_archive(archive) {}

  [[nodiscard]] std::uint64_t entry_count() const;
  // The entry's name as text: its bytes when they are UTF-8, else read as code page 437.
  [[nodiscard]] Result<std::string> name(std::uint64_t index) const;
  // The index of the entry named exactly `name` (case-sensitive, whole name).
  [[nodiscard]] std::optional<std::uint64_t> find(std::string_view name) const;
  // The whole uncompressed content; a CRC-32 or size mismatch is an error, and so is an
  // entry that declares more than `limit` bytes (refused before it is read).
  [[nodiscard]] Result<std::vector<std::byte>> read(std::uint64_t index, std::uint64_t limit) const;

  [[nodiscard]] zip* raw() const { return m_archive.get(); }

 private:
  std::unique_ptr<zip, Closer> m_archive;
};

// How much one unpacking may write: the sum of the entries' declared sizes and the
// number of entries, both read from the central directory before anything is
// written. The defaults bound the override archives; the Java archive and the
// natives take their own from the session (qh_sync/session.hpp).
struct ExtractLimits {
  std::uint64_t total_bytes = std::uint64_t{4} << 30;
  std::uint64_t entries = 100'000;
};

// Other when the archive holds more entries, or declares more bytes in all, than
// `limits` allow. Every entry counts, folders and entries a caller skips included;
// an entry may never give more than it declares (the readers here refuse it).
[[nodiscard]] Result<void> check_limits(const ZipArchive& archive, const ExtractLimits& limits);

// Opens an archive for reading: FsError "open" when the file can't be opened, the
// reader's message when it isn't a readable archive.
[[nodiscard]] Result<ZipArchive> open_zip(const std::filesystem::path& archive_path);

// Unpacks every file entry below target; folder entries are skipped. Returns the
// number of files written. An entry name given twice is written twice, the later one
// winning. A failure leaves the files written before it in place; an archive beyond
// `limits` is refused before anything is written.
[[nodiscard]] Result<std::uint64_t> extract_zip(const std::filesystem::path& archive_path,
                                                const std::filesystem::path& target, const ExtractLimits& limits = {});

// The override sections' archive fall-back. config and other unpack as extract_zip;
// mods and resourcepacks first delete the launcher's own files ("qh_" but not
// "qh_addon_") in target and write every file with "qh_" before its file name.
[[nodiscard]] Result<std::uint64_t> extract_zip_task(OverrideSection section,
                                                     const std::filesystem::path& archive_path,
                                                     const std::filesystem::path& target);

// The name that the mods and resourcepacks fall-back gives an entry:
// "a.jar" → "qh_a.jar", "./a.jar" → "qh_a.jar", "sub/a.jar" → "sub/qh_a.jar".
[[nodiscard]] std::string prefixed_entry_name(std::string_view name);

// The entry name the mods backup gives the file or folder at `relative` below the
// folder it backs up ("/" between its folders): the same bytes, a folder's ending in
// "/". Linux keeps only "/" out of a name, so every file and folder has an entry of
// its own and no file's entry reads as a folder's: a backslash is part of a name,
// never a separator. A name that is UTF-8 is marked so in the archive; any other, and
// one holding a control character, goes in as its own bytes, unmarked (unzip on
// Linux gives them back as they were). The few names the ZIP writer takes under no
// mark go in under another (see add_to_zip).
//   backup_entry_name("sub/a.jar", false) -> "sub/a.jar"
//   backup_entry_name("notes\\", false) -> "notes\\" (a file), backup_entry_name("sub", true) -> "sub/"
[[nodiscard]] std::string backup_entry_name(std::string_view relative, bool folder);

// Adds folder's content, recursively and sorted by name bytes, to an archive opened
// for writing, named by backup_entry_name relative to root. Symbolic links are left
// out. A name the archive holds already, or one the writer refuses, is given another
// as add_to_zip gives it: no entry takes another's place.
[[nodiscard]] Result<void> pack_dir(zip* writer, const std::filesystem::path& root,
                                    const std::filesystem::path& folder);

// Writes the whole source folder into a new archive at archive_path (deflate level 1,
// every entry dated 1980-01-01 00:00:00), hidden names included; gives whether it
// wrote one. Nothing is written when the folder is not there (or is no folder), is
// empty or holds only links. A folder or file in it that can't be listed or read
// fails the archive. The archive is built under archive_path + ".tmp", flushed to the
// disk and only then renamed over the old one, and its folder flushed after the
// rename (both through flush::durable), so a failed backup keeps the previous archive
// and a written one is on the disk.
[[nodiscard]] Result<bool> zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive_path);

// Adds files and folders of `source` to the archive at archive_path, keeping every
// entry it holds. `names` are entry names as backup_entry_name gives them, relative
// to source: only a final "/" marks a folder (its entry alone; list what it holds
// too). A file goes in under its own name; where the archive holds other bytes under
// that name, or an entry the ZIP writer reads alike (it compares a name that is not
// UTF-8 as read in code page 437: "Mod f\x81r.jar" is "Mod für.jar" to it), under the
// first of "name (2).ext", "name (3).ext"… that is free and is no other name listed
// (a folder: "name (2)/"); a name (or numbered name) already holding the same bytes
// is passed over, and a folder's whenever the archive holds it. A name of UTF-8's
// shape that is not UTF-8 (overlong, a surrogate, past U+10FFFF), which the writer
// takes under no mark, goes the same way with what is not UTF-8 in it as U+FFFD. The
// names are taken in byte order, as zip_dir takes them, so that of two the writer
// reads alike the same one keeps its name whatever the order of `names`. Without an
// archive there, a new one holds just these. Gives whether it wrote: false when the
// archive held everything already (it stays untouched). An archive there that can't
// be read, a file that can't be read, and every write failure fail it, keeping the
// old archive whole; it is written as zip_dir writes, through the same temporary and
// flushes, and needs no more room than the new archive takes.
[[nodiscard]] Result<bool> add_to_zip(const std::filesystem::path& source, std::span<const std::string> names,
                                      const std::filesystem::path& archive_path);

}  // namespace qh_sync::zipx

namespace qh_sync::java {

// Every folder (not a symbolic link) of `folder` whose name starts with "jdk-21" and is
// longer than five characters, in listing order.
[[nodiscard]] std::vector<std::filesystem::path> find_jdk_dir(const std::filesystem::path& folder);

}  // namespace qh_sync::java
