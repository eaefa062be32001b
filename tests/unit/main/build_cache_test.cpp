// The build cache's pieces that need no compiler: the key and its text,
// the entries' records, the cache folder's checks, and the rename that puts
// a built executable in place. Pruning, concurrent runs and damaged entries
// met by `run` are tested end to end in tests/driver.
#include "../platform/test_support.h"
#include "main/build_cache.h"
#include "main/c_compiler.h"
#include "platform/env.h"
#include "platform/files.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal {
namespace {

using platform::test_support::ScratchDir;

// The plain FNV-1a hash of a whole text, for comparison.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hash;
}

TEST(BuildCache, ReferenceHashMatchesThePublishedValues) {
    EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ull);
}

// The key hashes its parts one after another with nothing between them:
// the same as one hash over their concatenation.
TEST(BuildCache, KeyHashesItsPartsInOrder) {
    std::string flags;
    for (std::string_view flag : kFixedFlags)
        flags += (flags.empty() ? "" : " ") + std::string(flag);
    struct Case {
        std::vector<std::string> link_names;
        bool portable;
        std::string hashed_links;
    } cases[] = {
        {{}, false, ""},
        {{}, true, ""},
        {{"m"}, false, "m"},
        {{"SDL2", "m", "z"}, true, "SDL2 m z"},
    };
    for (const Case &c : cases) {
        std::uint64_t key = cache_key({"int main;", c.link_names, "clang-14", c.portable});
        EXPECT_EQ(key, fnv1a("int main;" + c.hashed_links + "1.3.1" + "clang-14" + flags +
                             (c.portable ? "portable" : "native")))
            << c.hashed_links;
    }
    // Every part reaches the key.
    std::vector<std::string> none;
    std::uint64_t base = cache_key({"x", none, "gcc", false});
    EXPECT_NE(cache_key({"y", none, "gcc", false}), base);
    EXPECT_NE(cache_key({"x", none, "clang", false}), base);
    EXPECT_NE(cache_key({"x", none, "gcc", true}), base);
    EXPECT_NE(cache_key({"x", none, "gcc", false, "/l/libm.a 1 2\n"}), base);
}

// The stamp names each archive or shared object a link name finds in the
// library folders, so a library rebuilt in place gets a new key.
TEST(BuildCache, LibraryStampFollowsTheArchives) {
    platform::test_support::ScratchDir scratch;
    std::string demo = scratch / "demo";
    scratch.write("demo/lib/libdemo.a", "one");
    scratch.write("demo/libz.so", "zz");
    scratch.write("demo/lib/libother.a", "not linked");
    std::vector<std::string> dirs{demo, demo + "/lib"};
    std::vector<std::string> links{"demo", "z"};
    std::string stamp = library_files_stamp(dirs, links);
    auto info = [](const std::string &file) {
        platform::Result<platform::PathInfo> found = platform::path_info(file);
        return fmt::format("{} {} {}\n", file, found->size, found->modified_ns);
    };
    EXPECT_EQ(stamp, info(demo + "/libz.so") + info(demo + "/lib/libdemo.a"));
    EXPECT_EQ(library_files_stamp(dirs, {}), "");
    EXPECT_EQ(library_files_stamp({scratch / "nowhere"}, links), "");

    scratch.write("demo/lib/libdemo.a", "a longer archive");
    EXPECT_NE(library_files_stamp(dirs, links), stamp);
}

TEST(BuildCache, KeyTextIsSixteenLowercaseDigits) {
    EXPECT_EQ(cache_key_text(0), "0000000000000000");
    EXPECT_EQ(cache_key_text(0x00ab12cdull), "0000000000ab12cd");
    EXPECT_EQ(cache_key_text(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST(BuildCache, RecordHoldsTheSizeAndHashOfTheBytesBeforeIt) {
    std::string executable = "\x7f"
                             "ELF";
    for (int i = 0; i < 1000; ++i)
        executable += static_cast<char>(i * 7);
    std::string record = entry_record(executable);
    ASSERT_EQ(record.size(), kEntryRecordBytes);
    EXPECT_EQ(record.substr(0, 16), "\nkestal-entry-1\n");
    EXPECT_EQ(record.substr(16, 8), std::string("\xec\x03\0\0\0\0\0\0", 8));
    std::string whole = executable + record;
    EXPECT_TRUE(is_whole_entry(whole));
    EXPECT_TRUE(is_whole_entry(entry_record("")));

    std::string flipped = whole;
    flipped[500] ^= 1;
    std::string swapped = whole;
    std::swap(swapped[8], swapped[16]);
    struct Row {
        const char *label;
        std::string bytes;
    } rows[] = {
        {"no record", executable},
        {"cut short", whole.substr(0, 20)},
        {"cut in the record", whole.substr(0, whole.size() - 1)},
        {"cut before the record", executable.substr(0, 900) + record},
        {"a byte changed", flipped},
        {"two words swapped", swapped},
        {"a byte added", whole + "x"},
        {"empty", ""},
        {"a record alone, of another size", record},
    };
    for (const Row &row : rows)
        EXPECT_FALSE(is_whole_entry(row.bytes)) << row.label;
    // Every bit of the bytes and of the length reaches the hash.
    EXPECT_NE(entry_hash(std::string(32, '\0')), entry_hash(std::string(33, '\0')));
    EXPECT_NE(entry_hash(std::string(64, 'a')),
              entry_hash(std::string(32, 'a') + "b" + std::string(31, 'a')));
}

// A fake executable, its key-named path and its temporary path in a fresh
// cache folder.
struct StoreScratch {
    ScratchDir dir;
    std::string folder = dir / "cache";
    std::string final_path = folder + "/00000000000000ab";
    std::string temp_path = final_path + "-4242";
    StoreScratch() { EXPECT_TRUE(make_cache_dir(folder).ok()); }
};

TEST(BuildCache, StoreSealsAndRenamesOrFindsTheEntryAnotherRunPlaced) {
    StoreScratch s;
    // A fresh build replaces whatever stood at the final name, a folder
    // included, and leaves a sound entry the user's alone.
    for (bool folder_in_the_way : {false, true}) {
        (void)platform::remove_file(s.final_path);
        if (folder_in_the_way)
            s.dir.write("cache/00000000000000ab/inside", "old");
        else
            s.dir.write("cache/00000000000000ab", "old");
        s.dir.write("cache/00000000000000ab-4242", "new", 0777);
        platform::Result<std::string> stored = store_in_cache(s.temp_path);
        ASSERT_TRUE(stored.ok()) << stored.error().text;
        EXPECT_EQ(*stored, s.final_path);
        EXPECT_EQ(*platform::read_file(s.final_path), "new" + entry_record("new"));
        EXPECT_EQ(platform::path_info(s.final_path)->mode, 0700u);
        EXPECT_TRUE(is_sound_entry(s.final_path));
        EXPECT_FALSE(platform::path_exists(s.temp_path));
    }

    // The temporary file is gone (pruned by another run) but another run
    // placed the executable: that one is used.
    platform::Result<std::string> placed = store_in_cache(s.temp_path);
    ASSERT_TRUE(placed.ok());
    EXPECT_EQ(*placed, s.final_path);

    // Neither exists, or what stands there is no sound entry: the error
    // names the temporary file and the reason.
    for (bool damaged : {false, true}) {
        (void)platform::remove_file(s.final_path);
        if (damaged)
            s.dir.write("cache/00000000000000ab", "cut", 0700);
        platform::Result<std::string> failed = store_in_cache(s.temp_path);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().text, s.temp_path + ": No such file or directory (os error 2)");
    }
    // A link left at the temporary path is refused, never followed.
    std::string outside = s.dir.write("outside", "x", 0600);
    ASSERT_EQ(::symlink(outside.c_str(), s.temp_path.c_str()), 0);
    EXPECT_FALSE(store_in_cache(s.temp_path).ok());
    EXPECT_EQ(*platform::read_file(outside), "x");
    EXPECT_EQ(platform::path_info(outside)->mode, 0600u);
    EXPECT_FALSE(platform::path_info(s.temp_path, false).ok());
}

TEST(BuildCache, LookupRunsOnlySoundEntriesAndRemovesTheRest) {
    ScratchDir work;
    std::vector<std::string> none;
    CacheKeyInputs inputs{"int main;", none, "cc"};
    std::string folder = cache_dir(work.path());
    std::string entry = folder + "/" + cache_key_text(cache_key(inputs));
    auto lookup = [&] {
        platform::Result<CacheLookup> found = lookup_build_cache(work.path(), inputs);
        EXPECT_TRUE(found.ok()) << found.error().text;
        return found.ok() ? *found : CacheLookup{};
    };
    CacheLookup missed = lookup();
    EXPECT_FALSE(missed.built);
    EXPECT_EQ(missed.path, missed.temp_path);
    // Read in pieces of 4 KiB, the last one shorter than the record, and
    // not a whole number of the hash's 32-byte blocks.
    std::string executable;
    for (int i = 0; i < 32746; ++i)
        executable += static_cast<char>(i * 13 + i / 256);
    ASSERT_TRUE(platform::write_file(missed.temp_path, executable, 0755).ok());
    ASSERT_TRUE(store_in_cache(missed.temp_path).ok());
    CacheLookup hit = lookup();
    EXPECT_TRUE(hit.built);
    EXPECT_EQ(hit.path, entry);
    EXPECT_TRUE(*platform::read_file(entry) == executable + entry_record(executable));

    std::string sound = *platform::read_file(entry);
    struct Row {
        const char *label;
        std::function<void()> damage;
    } rows[] = {
        {"cut short", [&] { ASSERT_EQ(::truncate(entry.c_str(), 20000), 0); }},
        {"no record", [&] { ASSERT_EQ(::truncate(entry.c_str(), 32746), 0); }},
        {"others may write it", [&] { ASSERT_EQ(::chmod(entry.c_str(), 0722), 0); }},
        {"a folder",
         [&] {
             ASSERT_EQ(::unlink(entry.c_str()), 0);
             ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);
         }},
        {"a link to a sound entry",
         [&] {
             std::string elsewhere = work / "elsewhere";
             ASSERT_TRUE(platform::rename_path(entry, elsewhere).ok());
             ASSERT_EQ(::symlink(elsewhere.c_str(), entry.c_str()), 0);
         }},
    };
    for (const Row &row : rows) {
        (void)platform::remove_tree(entry);
        ASSERT_TRUE(platform::write_file(entry, sound, 0700).ok());
        ASSERT_TRUE(lookup().built) << row.label;
        row.damage();
        EXPECT_FALSE(lookup().built) << row.label;
        EXPECT_FALSE(platform::path_info(entry, false).ok()) << row.label;
    }
}

TEST(BuildCache, CacheFolderIsReplacedUnlessItIsTheUsersAlone) {
    ScratchDir work;
    std::string folder = work / "cache";
    std::string outside = work.write("outside/kept", "x");
    struct Row {
        const char *label;
        std::function<void()> plant;
    } rows[] = {
        {"missing", [] {}},
        {"a file", [&] { work.write("cache", "x"); }},
        {"a link to a folder",
         [&] { ASSERT_EQ(::symlink((work / "outside").c_str(), folder.c_str()), 0); }},
        {"open to others",
         [&] {
             work.write("cache/0123456789abcdef", "planted", 0755);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         }},
    };
    for (const Row &row : rows) {
        (void)platform::remove_tree(folder);
        row.plant();
        ASSERT_TRUE(make_cache_dir(folder).ok()) << row.label;
        platform::Result<platform::PathInfo> info = platform::path_info(folder, false);
        EXPECT_EQ(info->kind, platform::PathKind::Dir) << row.label;
        EXPECT_EQ(info->mode, 0700u) << row.label;
        EXPECT_EQ(*platform::list_dir(folder), std::vector<std::string>{}) << row.label;
    }
    EXPECT_EQ(*platform::read_file(outside), "x");
    // Another user's folder, closed to others (only root can make one).
    if (::geteuid() == 0) {
        (void)platform::remove_tree(folder);
        work.write("cache/0123456789abcdef", "planted", 0700);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
        ASSERT_TRUE(make_cache_dir(folder).ok());
        EXPECT_EQ(platform::path_info(folder)->owner, platform::user_id());
        EXPECT_EQ(*platform::list_dir(folder), std::vector<std::string>{});
    }
    // A folder of the user's with a narrower mode is kept as it is.
    work.write("cache/kept", "x");
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    ASSERT_TRUE(make_cache_dir(folder).ok());
    EXPECT_EQ(*platform::list_dir(folder), std::vector<std::string>{"kept"});
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

} // namespace
} // namespace kestal
