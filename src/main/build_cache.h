// The build cache of `run`: executables filed under a 64-bit key of
// everything that decides their bytes, in the folder `cache` inside the
// work folder, so an unchanged program runs again without the C compiler.
//
// Several `run` commands may fill the cache at once, with no lock: each
// builds into a temporary name of its own (key, hyphen, process id) and
// renames it into place, so the name of a cached executable only ever
// stands for a whole file.
//
// Every stored executable ends with a record of its size and a hash of its
// bytes (entry_record), written before the rename, so the record can't
// disagree with the file it sits in. A lookup runs an entry only when it is
// a regular file of the user's that no one else may write and whose record
// matches; anything else at the entry's path (a file cut short or damaged,
// one from a Kestal that wrote no record, another user's file, a folder or
// a link) is removed and built again. The cache folder itself is the
// user's own folder or is replaced by one. Errors are returned as texts:
// a cache folder that can't be made safe, a file that can't be put in
// place. Pruning never fails.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestal {

// A cache holding more entries than this is pruned on a miss.
inline constexpr std::size_t kCacheMaxEntries = 100;

// What decides the bytes of a cached executable.
struct CacheKeyInputs {
    std::string_view c_text;
    // The link names of the imported libraries, sorted, without duplicates.
    const std::vector<std::string> &link_names;
    // The C compiler command (choose_c_compiler).
    std::string_view compiler;
    bool portable = false;
    // What the link names stand for in the libraries' own folders
    // (library_files_stamp); empty when they find nothing there.
    std::string_view library_stamp = {};
};

// The 64-bit FNV-1a hash over, in order and with nothing between them: the
// C text, the link names joined with spaces (nothing when there are none),
// the library stamp, the tool's version, the compiler command, the fixed C
// flags joined with spaces, and "portable" or "native".
std::uint64_t cache_key(const CacheKeyInputs &inputs);

// One line "<absolute path> <size> <modification ns>" for each archive or
// shared object `lib<name>.a` / `lib<name>.so` of a link name found in the
// library folders, in folder order. A library reinstalled with a new
// archive but the same header and link names thus gets a new key instead
// of the executable linked against its old archive. Unreadable folders and
// missing files add nothing.
std::string library_files_stamp(const std::vector<std::string> &library_dirs,
                                const std::vector<std::string> &link_names);

// The key as 16 lowercase hexadecimal digits.
std::string cache_key_text(std::uint64_t key);

// The cache folder inside a work folder.
std::string cache_dir(const std::string &work_folder);

// What store_in_cache appends: 16 marker bytes, then the size of the bytes
// before the record and their entry_hash, each as 8 little-endian bytes.
inline constexpr std::size_t kEntryRecordBytes = 32;

// A 64-bit hash of an executable's bytes that spots damage (a file cut
// short, overwritten or swapped for another build), not one made to
// collide: the entries are the user's own, in a folder only the user can
// enter.
std::uint64_t entry_hash(std::string_view bytes);

// The record for an executable's bytes.
std::string entry_record(std::string_view executable);

// Whether the bytes are an executable followed by its matching record.
bool is_whole_entry(std::string_view bytes);

struct CacheLookup {
    // The cached executable on a hit; the temporary path to build on a miss.
    std::string path;
    bool built = false;
    // The temporary path for this key and process, also on a hit (for the
    // build that replaces a hit which vanished before it could start).
    std::string temp_path;
};

// Makes sure the cache folder is a folder of the user's that no one else
// may write, creating it when missing and replacing anything else there
// (removed without following links). The error names the folder and why.
platform::Result<void> make_cache_dir(const std::string &folder);

// Whether the path holds a cached executable fit to run: a regular file
// owned by the user, writable by no one else, ending with its matching
// record.
bool is_sound_entry(const std::string &path);

// Makes sure of the cache folder (make_cache_dir) and looks the key up. A
// hit is an entry is_sound_entry accepts; anything else at its path is
// removed, and a miss then prunes the folder (prune_cache).
platform::Result<CacheLookup> lookup_build_cache(const std::string &work_folder,
                                                 const CacheKeyInputs &inputs);

// When the folder holds more than max_entries entries (of any name or
// kind), deletes the older half of them (the count divided by two), oldest
// first by last-write time and then by path. Failures are ignored.
void prune_cache(const std::string &folder, std::size_t max_entries = kCacheMaxEntries);

// Appends its record to a freshly built temporary executable
// ("<key>-<pid>"), makes it the user's alone (mode 0700) and moves it to
// its final name ("<key>") in the same folder, replacing what is there, and
// returns the final path. On failure the temporary file is deleted; if
// another run placed a sound entry first, that is returned; otherwise the
// error is "<path>: <reason>", for "kestal: can't write {}".
platform::Result<std::string> store_in_cache(const std::string &temp_path);

} // namespace kestal
