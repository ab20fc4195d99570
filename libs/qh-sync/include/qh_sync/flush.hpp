// Making what a step wrote reach the disk before anything vouches for it: a step's
// marker (".natives-manifest", "java/.launcher-installed", the end of a first
// installation's override sections) and the saved hash cache are written only after
// the files they stand for, so a power cut never leaves a marker over empty files.
//
//   qh_sync::flush::folders({home, game_dir});   // once per step, before its marker
//   qh_sync::flush::finish({folder}, [=] { write_marker(folder); });   // the same, deferred in a run
//
// The product flushes once per step (syncfs on each file system involved), and while
// a step writes, a thread flushes those file systems every few tens of milliseconds,
// so that the step's own flush has only the last files to wait for. Only the step's
// flush vouches for anything: it starts after the step's last file is complete.
// Within a run (Deferring), a step hands its flush and the marker that follows it to
// a thread of their own and the next step goes on downloading; the run ends once they
// are done.
// The other modes exist for the benchmark that compares them: the flush per step
// alone, the same with each file's write-back started as the file is written
// (sync_file_range, so that the disk works while the download goes on), fdatasync of
// every file as it is written, and off. Set the mode before a run starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <system_error>
#include <vector>

namespace qh_hash::cache {
class HashCache;
}

namespace qh_sync::flush {

enum class Mode : std::uint8_t { PerStep, EachFile, Off, PerStepEarly, PerStepAtEnd };

void set_mode(Mode mode);
[[nodiscard]] Mode mode();

// Whether files start their write-back as they are written (PerStepEarly).
[[nodiscard]] bool writes_back_early();

// Per step: flushes every file system that holds one of the folders (the nearest
// existing parent of a folder that does not exist), each once, and those of the files
// announced since the last flush; nothing when no file was written (file() below)
// since the last flush and none is being written (Writing). Blocking.
// Flushes never overlap: one that starts while another runs waits for it, and
// then flushes itself only when a file was written since that one started.
void folders(std::initializer_list<std::filesystem::path> paths);
void folders(std::span<const std::filesystem::path> paths);

// Flushes the file system that holds the folder (its nearest existing parent) now,
// whatever this process wrote: for files that another run left, one cut off before
// its flush, whose content is about to be read and vouched for. Nothing in Off mode.
// Blocking.
void left_files(const std::filesystem::path& folder);

// The end of a step: folders(paths), then `vouch` (writing what stands for the
// step's files: its marker), in that order. While a Deferring is held, both run later
// on a thread of their own, one step's after the other's in the order given; otherwise
// now. Blocking only when not deferred.
void finish(std::vector<std::filesystem::path> paths, std::move_only_function<void()> vouch = {});

// Runs `job` after every finish queued before it: on the flush's thread while a
// Deferring is held, otherwise now. For work that flushes by itself what it needs
// (saving the hash cache).
void later(std::move_only_function<void()> job);

// Saves a hash cache whose entries vouch for files under `folders`: the entries are
// taken first, then the folders flushed, then the file written, so that an entry
// added meanwhile waits for the next save. Blocking.
void save_cache(qh_hash::cache::HashCache& cache, std::initializer_list<std::filesystem::path> folders);

// What a folder given to durable() has just been through. One that has just taken a
// name (a file renamed or created in it) is on a file system that can be written:
// there EROFS is a failed flush (ext4 gives it once its journal was aborted, and the
// new name may never reach the disk), not a read-only mount with nothing to flush.
enum class Folder : std::uint8_t { AsItIs, JustWritten };

// Makes one file or folder durable now (fsync), whatever the mode: a file about to be
// the only copy of what it holds (the mods backup, before the mods go) and the folder
// that names it. Gives the error when it can't be opened or the flush failed: then
// nothing vouches that it is on the disk. A regular file's flush that fails is a
// failure whatever the error; a folder or special file on a file system without a
// flush for it (EINVAL, and EROFS unless the folder JustWritten) is none. Links are
// followed. Blocking.
[[nodiscard]] std::error_code durable(const std::filesystem::path& path, Folder folder = Folder::AsItIs);

// Held by a run from its first step to its end: finish() defers while one is held.
// Letting go of it waits for every deferred finish (settle()).
class Deferring {
 public:
  Deferring();
  ~Deferring();
  Deferring(const Deferring&) = delete;
  Deferring& operator=(const Deferring&) = delete;
};

// Blocking: returns once every finish deferred so far has run.
void settle();

// Every file the synchronisation writes is announced here once it is complete; in
// each-file mode its data reaches the disk at once, in PerStepEarly its write-back
// starts (given its descriptor), in PerStep the background flush takes its file
// system. Blocking.
void file(int fd);
void file(const std::filesystem::path& path);

// Held while a file is written and until it is announced: a flush in between counts
// as one after writing, so that whatever already vouches for the file (its hash cache
// entry, taken before it is announced) is never saved without a flush before it.
class Writing {
 public:
  Writing();
  ~Writing();
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
};

// For tests: told of every file announced (its path; empty when announced by its
// descriptor), of every flush once it is done, of every pass of the background flush
// that flushed a file system, and of every path that durable() flushed (after the
// flush succeeded), one at a time in the order they happen. An empty watcher stops it.
enum class Event : std::uint8_t { FileDone, Flushed, BackgroundFlushed, MadeDurable };
using Watcher = std::function<void(Event, const std::filesystem::path&)>;
void set_watcher(Watcher watcher);

// For tests: what `fault` gives for a path stands in for the result of durable()'s
// fsync of it, once the path is open (nothing: it flushes as usual), as a disk that
// reports a write error would; the error is taken as fsync's errno. An empty function
// stops it.
using Fault = std::function<std::error_code(const std::filesystem::path&)>;
void set_fault(Fault fault);

}  // namespace qh_sync::flush
