// The build cache: the key, the entries' records, the checks of the folder
// and of an entry before it runs, the lookup with its pruning, and the
// rename that puts a freshly built executable in place.
#include "main/build_cache.h"

#include "main/c_compiler.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "support/fnv1a.h"
#include "support/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>

namespace kestal {
namespace {

// Joins the texts with single spaces.
template <class Texts> void fnv1a_joined(std::uint64_t &hash, const Texts &texts) {
    bool first = true;
    for (std::string_view text : texts) {
        if (!first)
            fnv1a(hash, " ");
        fnv1a(hash, text);
        first = false;
    }
}

// Opens the record; the newline first keeps it off any line of a text.
constexpr std::string_view kRecordMarker = "\nkestal-entry-1\n";
static_assert(kRecordMarker.size() + 16 == kEntryRecordBytes);

constexpr std::uint64_t kMix1 = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kMix2 = 0xc2b2ae3d27d4eb4full;

std::uint64_t rotate_left(std::uint64_t x, int n) {
    return (x << n) | (x >> (64 - n));
}

std::uint64_t word_at(const char *at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void append_le64(std::string &out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t read_le64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// entry_hash over bytes given piece by piece; every split gives the same
// value. Four independent lanes take 8-byte words (in this machine's byte
// order: entries never leave it); the bytes short of a last whole block
// are mixed in one by one at the end, with the length.
class EntryHash {
  public:
    void add(std::string_view bytes) {
        size_ += bytes.size();
        if (pending_size_ > 0) {
            std::size_t taken = std::min(bytes.size(), kBlock - pending_size_);
            if (taken > 0)
                std::memcpy(pending_ + pending_size_, bytes.data(), taken);
            pending_size_ += taken;
            bytes.remove_prefix(taken);
            if (pending_size_ < kBlock)
                return;
            mix_block(pending_);
            pending_size_ = 0;
        }
        for (; bytes.size() >= kBlock; bytes.remove_prefix(kBlock))
            mix_block(bytes.data());
        if (!bytes.empty())
            std::memcpy(pending_, bytes.data(), bytes.size());
        pending_size_ = bytes.size();
    }

    // The number of bytes added.
    std::uint64_t size() const { return size_; }

    std::uint64_t value() const {
        std::uint64_t hash = size_ * kMix1;
        for (std::uint64_t lane : lanes_)
            hash = rotate_left(hash ^ lane, 27) * kMix2 + kMix1;
        for (std::size_t i = 0; i < pending_size_; ++i)
            hash = (hash ^ static_cast<unsigned char>(pending_[i])) * kFnvPrime;
        hash ^= hash >> 33;
        hash *= kMix2;
        hash ^= hash >> 29;
        return hash;
    }

  private:
    static constexpr std::size_t kBlock = 32;

    void mix_block(const char *block) {
        for (int lane = 0; lane < 4; ++lane)
            lanes_[lane] =
                rotate_left(lanes_[lane] + word_at(block + 8 * lane) * kMix2, 31) * kMix1;
    }

    std::uint64_t lanes_[4] = {kMix1, kMix2, kMix1 ^ kMix2, ~kMix1};
    char pending_[kBlock] = {};
    std::size_t pending_size_ = 0;
    std::uint64_t size_ = 0;
};

// The record of the bytes hashed.
std::string record_of(const EntryHash &hash) {
    std::string record(kRecordMarker);
    append_le64(record, hash.size());
    append_le64(record, hash.value());
    return record;
}

// Whether bytes given piece by piece are an executable followed by its
// record: all but the last kEntryRecordBytes seen are hashed as they come.
class EntryCheck {
  public:
    void add(std::string_view bytes) {
        if (bytes.size() >= kEntryRecordBytes) {
            hash_.add(tail_);
            hash_.add(bytes.substr(0, bytes.size() - kEntryRecordBytes));
            tail_.assign(bytes.substr(bytes.size() - kEntryRecordBytes));
            return;
        }
        tail_.append(bytes);
        if (tail_.size() > kEntryRecordBytes) {
            std::size_t extra = tail_.size() - kEntryRecordBytes;
            hash_.add(std::string_view(tail_).substr(0, extra));
            tail_.erase(0, extra);
        }
    }

    bool whole() const {
        if (tail_.size() < kEntryRecordBytes)
            return false;
        std::string_view record = tail_;
        return record.substr(0, kRecordMarker.size()) == kRecordMarker &&
               read_le64(record.substr(kRecordMarker.size())) == hash_.size() &&
               read_le64(record.substr(kRecordMarker.size() + 8)) == hash_.value();
    }

  private:
    EntryHash hash_;
    // The last bytes seen, up to kEntryRecordBytes of them: not hashed yet.
    std::string tail_;
};

// Why an existing path is no folder the cache may use, or nothing.
std::optional<std::string> unfit_cache_dir(const platform::PathInfo &info) {
    if (info.kind == platform::PathKind::Symlink)
        return "it is a symbolic link";
    if (info.kind != platform::PathKind::Dir)
        return "it is not a folder";
    if (info.owner != platform::user_id())
        return fmt::format("it belongs to user {}", info.owner);
    if ((info.mode & 022) != 0)
        return "others may write in it";
    return std::nullopt;
}

} // namespace

std::uint64_t entry_hash(std::string_view bytes) {
    EntryHash hash;
    hash.add(bytes);
    return hash.value();
}

std::string entry_record(std::string_view executable) {
    EntryHash hash;
    hash.add(executable);
    return record_of(hash);
}

bool is_whole_entry(std::string_view bytes) {
    EntryCheck check;
    check.add(bytes);
    return check.whole();
}

std::uint64_t cache_key(const CacheKeyInputs &inputs) {
    std::uint64_t hash = kFnvOffsetBasis;
    fnv1a(hash, inputs.c_text);
    fnv1a_joined(hash, inputs.link_names);
    fnv1a(hash, inputs.library_stamp);
    fnv1a(hash, kVersion);
    fnv1a(hash, inputs.compiler);
    fnv1a_joined(hash, kFixedFlags);
    fnv1a(hash, inputs.portable ? "portable" : "native");
    return hash;
}

std::string library_files_stamp(const std::vector<std::string> &library_dirs,
                                const std::vector<std::string> &link_names) {
    std::string stamp;
    for (const std::string &dir : library_dirs) {
        std::error_code ignored;
        std::string absolute = std::filesystem::absolute(dir, ignored).string();
        for (const std::string &name : link_names) {
            for (std::string_view suffix : {".a", ".so"}) {
                std::string file = fmt::format("{}/lib{}{}", absolute, name, suffix);
                platform::Result<platform::PathInfo> info = platform::path_info(file);
                if (info && info->kind == platform::PathKind::File)
                    stamp += fmt::format("{} {} {}\n", file, info->size, info->modified_ns);
            }
        }
    }
    return stamp;
}

std::string cache_key_text(std::uint64_t key) {
    return fmt::format("{:016x}", key);
}

std::string cache_dir(const std::string &work_folder) {
    return work_folder + "/cache";
}

platform::Result<void> make_cache_dir(const std::string &folder) {
    auto refuse = [&](const std::string &reason) {
        return platform::OsError{fmt::format("can't use the cache folder {}: {}", folder, reason)};
    };
    // Twice at most: a second run may create the folder between our look
    // and our own creation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::Result<platform::PathInfo> info = platform::path_info(folder, false);
        if (info) {
            std::optional<std::string> unfit = unfit_cache_dir(*info);
            if (!unfit)
                return {};
            // Only another user's mistake or a folder found open can leave
            // this here; what it holds is nothing to run.
            if (platform::Result<void> removed = platform::remove_tree(folder); !removed)
                return refuse(
                    fmt::format("{}, and it can't be removed: {}", *unfit, removed.error().text));
        } else if (info.error().code != ENOENT) {
            return refuse(info.error().text);
        }
        platform::Result<void> made = platform::create_dir(folder, 0700);
        if (made)
            return {};
        if (made.error().code != EEXIST)
            return refuse(made.error().text);
    }
    return refuse("it keeps being replaced");
}

namespace {

// Whether the path holds a sound entry, or why not.
platform::Result<bool> check_entry(const std::string &path) {
    EntryCheck check;
    platform::Result<void> read =
        platform::scan_private_file(path, [&](std::string_view piece) { check.add(piece); });
    if (!read)
        return read.error();
    return check.whole();
}

} // namespace

bool is_sound_entry(const std::string &path) {
    platform::Result<bool> sound = check_entry(path);
    return sound && *sound;
}

platform::Result<CacheLookup> lookup_build_cache(const std::string &work_folder,
                                                 const CacheKeyInputs &inputs) {
    std::string folder = cache_dir(work_folder);
    if (platform::Result<void> usable = make_cache_dir(folder); !usable)
        return usable.error();
    std::string key = cache_key_text(cache_key(inputs));
    CacheLookup lookup;
    lookup.temp_path = fmt::format("{}/{}-{}", folder, key, platform::process_id());
    std::string cached = folder + "/" + key;
    platform::Result<bool> sound = check_entry(cached);
    if (sound && *sound) {
        // A hit is a use: pruning deletes the entries used least recently.
        (void)platform::mark_modified_now(cached);
        lookup.path = cached;
        lookup.built = true;
        return lookup;
    }
    if (sound || sound.error().code != ENOENT)
        (void)platform::remove_tree(cached);
    prune_cache(folder);
    lookup.path = lookup.temp_path;
    return lookup;
}

void prune_cache(const std::string &folder, std::size_t max_entries) {
    platform::Result<std::vector<std::string>> names = platform::list_dir(folder);
    if (!names)
        return;
    struct Entry {
        std::int64_t modified_ns;
        std::string path;
    };
    std::vector<Entry> entries;
    for (const std::string &name : *names) {
        std::string path = folder + "/" + name;
        if (platform::Result<platform::PathInfo> info = platform::path_info(path, false))
            entries.push_back({info->modified_ns, std::move(path)});
    }
    if (entries.size() <= max_entries)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.path < b.path;
    });
    for (std::size_t i = 0; i < entries.size() / 2; ++i)
        (void)platform::remove_file(entries[i].path);
}

platform::Result<std::string> store_in_cache(const std::string &temp_path) {
    std::size_t slash = temp_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : temp_path.substr(0, slash);
    std::string name = slash == std::string::npos ? temp_path : temp_path.substr(slash + 1);
    std::string stem = platform::is_valid_utf8(name) ? name.substr(0, name.find('-')) : "prog";
    std::string final_path = folder + "/" + stem;
    auto give_up = [&](const std::string &path, const platform::OsError &error) {
        (void)platform::remove_file(temp_path);
        if (is_sound_entry(final_path))
            return platform::Result<std::string>(final_path);
        return platform::Result<std::string>(
            platform::OsError{fmt::format("{}: {}", path, error.text), error.code});
    };
    // The linker's file, made the user's alone (its mode follows the umask)
    // and then read back with the checks of a lookup.
    EntryHash hash;
    platform::Result<void> sealed = platform::set_mode(temp_path, 0700);
    if (sealed)
        sealed = platform::scan_private_file(temp_path,
                                             [&](std::string_view piece) { hash.add(piece); });
    if (sealed)
        sealed = platform::append_file(temp_path, record_of(hash));
    if (!sealed)
        return give_up(temp_path, sealed.error());
    platform::Result<void> moved = platform::rename_path(temp_path, final_path);
    if (!moved && !is_sound_entry(final_path)) {
        // A folder (or another thing rename can't replace) in the way.
        (void)platform::remove_tree(final_path);
        moved = platform::rename_path(temp_path, final_path);
    }
    if (!moved)
        return give_up(final_path, moved.error());
    return final_path;
}

} // namespace kestal
