// File helpers: round trips, atomic replacement without leftovers, listings,
// folder creation, and what path_info reports about links, owners and times.
#include "platform/files.h"
#include "test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::platform {
namespace {

// gtest builds a new fixture for each test, so every test starts from its own scratch folder. `dir
// / name` gives a path inside it. dir.write creates a file together with its parent folders and
// returns the file's path.
class PlatformFiles : public ::testing::Test {
  protected:
    test_support::ScratchDir dir;
};

TEST_F(PlatformFiles, WriteThenReadKeepsEveryByte) {
    std::string bytes;
    // These are 1 MiB + 17 bytes of the values 0..250, repeating every 251 bytes. Neither the
    // length nor the period falls on a power-of-two boundary, so a chunk that is lost, repeated or
    // misplaced changes the content.
    for (int i = 0; i < (1 << 20) + 17; ++i)
        bytes.push_back(static_cast<char>(i % 251));
    ASSERT_TRUE(write_file(dir / "plain", bytes).ok());
    ASSERT_TRUE(write_file_atomic(dir / "atomic", bytes).ok());
    // Using == inside EXPECT_TRUE keeps a failure from printing both megabyte strings.
    EXPECT_TRUE(*read_file(dir / "plain") == bytes);
    EXPECT_TRUE(*read_file(dir / "atomic") == bytes);
    // An empty write still has to create a file that reads back as empty.
    ASSERT_TRUE(write_file(dir / "empty", "").ok());
    EXPECT_EQ(*read_file(dir / "empty"), "");
}

TEST_F(PlatformFiles, FailuresCarryTheOsText) {
    Result<std::string> missing = read_file(dir / "missing");
    ASSERT_FALSE(missing.ok());
    // The OS message comes with its errno as "(os error N)" in text, and the number in code. On
    // Linux, 2 is ENOENT and 21 is EISDIR.
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().code, 2);
    Result<std::string> folder = read_file(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().text, "Is a directory (os error 21)");
    // A missing parent folder is not created; the write fails with ENOENT.
    Result<void> no_parent = write_file(dir / "no/such/file", "x");
    ASSERT_FALSE(no_parent.ok());
    EXPECT_EQ(no_parent.error().code, 2);
}

// The limit is exact: a file of max_bytes is read whole, one byte more is
// refused; an endless device stops at the limit instead of filling memory.
TEST_F(PlatformFiles, ReadStopsAtTheSizeLimit) {
    ASSERT_TRUE(write_file(dir / "small", std::string(70000, 'x')).ok());
    EXPECT_EQ(read_file(dir / "small", 70000)->size(), 70000u);
    Result<std::string> over = read_file(dir / "small", 69999);
    ASSERT_FALSE(over.ok());
    // The limit is printed in bytes here. For 2 << 20, which is 2097152 bytes, it is printed as "2
    // MiB".
    EXPECT_EQ(over.error().text, "file too large (more than 69999 bytes)");
    EXPECT_EQ(over.error().code, EFBIG);
    // /dev/zero never reports end of file, so only the limit ends this read.
    Result<std::string> endless = read_file("/dev/zero", std::size_t{2} << 20);
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error().text, "file too large (more than 2 MiB)");
}

TEST_F(PlatformFiles, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    // The old contents are longer than the new, so any leftover tail would show in the read-back.
    ASSERT_TRUE(write_file(dir / "state.json", "old contents that are longer").ok());
    ASSERT_TRUE(write_file_atomic(dir / "state.json", "new").ok());
    EXPECT_EQ(*read_file(dir / "state.json"), "new");
    // A listing of only state.json shows that no temporary file was left beside it.
    EXPECT_EQ(*list_dir(dir.path()), std::vector<std::string>{"state.json"});
    // Renaming onto a folder fails: the temporary file must go too.
    ASSERT_TRUE(create_dir(dir / "taken").ok());
    ASSERT_TRUE(write_file(dir / "taken/inside", "x").ok());
    EXPECT_FALSE(write_file_atomic(dir / "taken", "y").ok());
    // After the failed write the folder still lists only its two entries, so the temporary file is
    // gone too.
    EXPECT_EQ(*list_dir(dir.path()), (std::vector<std::string>{"state.json", "taken"}));
}

TEST_F(PlatformFiles, AtomicWriteAppliesTheMode) {
    // umask is process-wide. Pinning it to 022 keeps the outcome independent of the mask the test
    // runs under, and it is set back right after the write.
    mode_t old_mask = umask(022);
    ASSERT_TRUE(write_file_atomic(dir / "tool", "#!/bin/sh\n", 0755).ok());
    umask(old_mask);
    // mode compares equal to 0755, so it holds the permission bits without the file-type bits.
    EXPECT_EQ(path_info(dir / "tool")->mode, 0755u);
}

TEST_F(PlatformFiles, ListsSortedWithoutDotEntries) {
    for (const char *name : {"b", "a", "c.txt"})
        ASSERT_TRUE(write_file(dir / name, "").ok());
    ASSERT_TRUE(create_dir(dir / "sub").ok());
    // Files written in the order b, a, c.txt come back in byte order, with the folder sub among
    // them.
    EXPECT_EQ(*list_dir(dir.path()), (std::vector<std::string>{"a", "b", "c.txt", "sub"}));
    // A missing folder is an error, not an empty list.
    EXPECT_FALSE(list_dir(dir / "missing").ok());
}

TEST_F(PlatformFiles, RemoveAndRename) {
    ASSERT_TRUE(write_file(dir / "from", "1").ok());
    ASSERT_TRUE(write_file(dir / "to", "2").ok());
    // rename_path replaces an existing target, so "to" now holds the contents of "from".
    ASSERT_TRUE(rename_path(dir / "from", dir / "to").ok());
    EXPECT_EQ(*read_file(dir / "to"), "1");
    EXPECT_FALSE(path_exists(dir / "from"));
    ASSERT_TRUE(remove_file(dir / "to").ok());
    // Removing an already removed file fails with ENOENT, code 2.
    EXPECT_EQ(remove_file(dir / "to").error().code, 2);
    ASSERT_TRUE(create_dir(dir / "empty").ok());
    ASSERT_TRUE(remove_dir(dir / "empty").ok());
    EXPECT_FALSE(path_exists(dir / "empty"));
}

TEST_F(PlatformFiles, RemoveTreeNeverFollowsLinks) {
    // Outside the tree: a folder and a file that links inside point at.
    dir.write("outside/kept", "x");
    dir.write("tree/a/b/c", "1");
    dir.write("tree/d", "2");
    // One link to a folder sits deep in the tree, one to a file at its top, and a third outside
    // the tree is passed to remove_tree itself below.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/a/to-folder").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/kept").c_str(), (dir / "tree/to-file").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "top-link").c_str()), 0);
    ASSERT_TRUE(remove_tree(dir / "tree").ok());
    EXPECT_FALSE(path_exists(dir / "tree"));
    // A link given as the path goes, its target stays.
    ASSERT_TRUE(remove_tree(dir / "top-link").ok());
    // Called with false, path_info looks at the link itself, so its failure means the link is
    // gone.
    EXPECT_FALSE(path_info(dir / "top-link", false).ok());
    EXPECT_EQ(*read_file(dir / "outside/kept"), "x");
    // A plain file, and nothing at all, are fine too.
    ASSERT_TRUE(remove_tree(dir / "outside/kept").ok());
    // A path that does not exist counts as success.
    EXPECT_TRUE(remove_tree(dir / "nothing").ok());
    EXPECT_TRUE(remove_tree(dir / "outside").ok());
    // With outside removed last the scratch folder is empty, so no earlier removal left anything
    // behind.
    EXPECT_EQ(*list_dir(dir.path()), std::vector<std::string>{});
}

TEST_F(PlatformFiles, EmptyDirKeepsTheFolderAndNeverFollowsLinks) {
    dir.write("outside/kept", "x");
    dir.write("tree/a/b/c", "1");
    dir.write("tree/d", "2");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/a/to-folder").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/kept").c_str(), (dir / "tree/to-file").c_str()), 0);
    // tree-link points at the tree itself.
    ASSERT_EQ(symlink((dir / "tree").c_str(), (dir / "tree-link").c_str()), 0);
    // A link to a folder is refused, not emptied.
    Result<void> linked = empty_dir(dir / "tree-link");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code, ENOTDIR);
    // tree still has its three entries a, d and to-file, so the refusal touched nothing.
    EXPECT_EQ(list_dir(dir / "tree")->size(), 3u);
    ASSERT_TRUE(empty_dir(dir / "tree").ok());
    // The folder stays with nothing in it. The links inside went as links, so the file they
    // reached is still intact.
    EXPECT_EQ(*list_dir(dir / "tree"), std::vector<std::string>{});
    EXPECT_EQ(*read_file(dir / "outside/kept"), "x");
}

// The whole file, read through scan_private_file.
Result<std::string> read_private(const std::string &path) {
    std::string bytes;
    std::size_t pieces = 0;
    // scan_private_file hands the contents over in pieces of at most 4096 bytes. The count check
    // below also requires every piece but the last to be full. For example, 40000 bytes give
    // (40000 + 4095) / 4096 = 10 pieces, and an empty file gives none.
    Result<void> read = scan_private_file(path, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 4096u);
        bytes += piece;
        ++pieces;
    });
    // On refusal the error is passed on and the piece count is not checked.
    if (!read)
        return read.error();
    EXPECT_EQ(pieces, (bytes.size() + 4095) / 4096);
    return bytes;
}

// What a cached executable must be before it runs: a regular file of the
// user's, writable by no one else, reached without following a link.
TEST_F(PlatformFiles, ScanPrivateFileRefusesWhatOthersControl) {
    std::string large(40000, 'x');
    // The single 'y' at offset 20000 falls in the fifth 4096-byte piece, so pieces delivered out
    // of order would move it.
    large[20000] = 'y';
    std::string own = dir.write("own", large, 0700);
    EXPECT_TRUE(*read_private(own) == large);
    // A file read-only to its owner is accepted; the empty file also exercises the zero-piece
    // case.
    EXPECT_EQ(*read_private(dir.write("read-only", "", 0444)), "");
    ASSERT_EQ(symlink(own.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    struct Row {
        std::string path;
        unsigned mode;
        std::string error;
    } rows[] = {
        {dir / "link", 0, "Too many levels of symbolic links (os error 40)"},
        {dir / "pipe", 0, "it is not a regular file"},
        {dir / "folder", 0, "it is not a regular file"},
        {dir / "missing", 0, "No such file or directory (os error 2)"},
        {dir.write("group-writable", "x"), 0720, "others may write it"},
        {dir.write("other-writable", "x"), 0702, "others may write it"},
    };
    // A mode of 0 leaves the file as created, while 0720 and 0702 add group or other write access.
    // The link is refused with the OS's ELOOP text rather than being read through.
    for (const Row &row : rows) {
        if (row.mode != 0) {
            ASSERT_EQ(chmod(row.path.c_str(), row.mode), 0);
        }
        Result<std::string> read = read_private(row.path);
        ASSERT_FALSE(read.ok()) << row.path;
        EXPECT_EQ(read.error().text, row.error) << row.path;
    }
    // The ownership check comes last because giving a file to another user needs root. Non-root
    // runs skip only this part.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    // The file passes every other check, so its owner is the only reason left to refuse it.
    ASSERT_EQ(chown(own.c_str(), 4242, 4242), 0);
    EXPECT_EQ(read_private(own).error().text, "it belongs to user 4242");
}

TEST_F(PlatformFiles, AppendFileAndSetModeStopAtLinks) {
    std::string file = dir.write("file", "ab", 0644);
    ASSERT_TRUE(append_file(file, "cd").ok());
    EXPECT_EQ(*read_file(file), "abcd");
    ASSERT_TRUE(set_mode(file, 0700).ok());
    EXPECT_EQ(path_info(file)->mode, 0700u);
    ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);
    // Both calls refuse a link with ELOOP. The checks below show that the target's contents and
    // mode stay as they were.
    EXPECT_EQ(append_file(dir / "link", "x").error().code, ELOOP);
    EXPECT_EQ(set_mode(dir / "link", 0777).error().code, ELOOP);
    EXPECT_EQ(*read_file(file), "abcd");
    EXPECT_EQ(path_info(file)->mode, 0700u);
    // append_file does not create a missing file.
    EXPECT_EQ(append_file(dir / "missing", "x").error().code, ENOENT);
}

TEST_F(PlatformFiles, CreateDirAndCreateDirs) {
    ASSERT_TRUE(create_dir(dir / "one", 0700).ok());
    Result<void> again = create_dir(dir / "one");
    ASSERT_FALSE(again.ok());
    // Creating an existing folder fails with EEXIST, and the mode 0700 from the first call is
    // kept.
    EXPECT_EQ(again.error().text, "File exists (os error 17)");
    EXPECT_EQ(path_info(dir / "one")->mode, 0700u);

    ASSERT_TRUE(create_dirs(dir / "a/b/c").ok());
    EXPECT_EQ(path_info(dir / "a/b/c")->kind, PathKind::Dir);
    // create_dirs succeeds when the folders already exist, also with a trailing slash.
    EXPECT_TRUE(create_dirs(dir / "a/b/c").ok());
    EXPECT_TRUE(create_dirs(dir / "a/b/").ok());

    ASSERT_TRUE(write_file(dir / "file", "").ok());
    // A file in the way fails with EEXIST. A file used as a parent fails with ENOTDIR.
    EXPECT_EQ(create_dirs(dir / "file").error().code, EEXIST);
    EXPECT_EQ(create_dirs(dir / "file/below").error().code, ENOTDIR);
}

TEST_F(PlatformFiles, CreateDirsReportsTheRealCauseOfAFailure) {
    // Under a read-only parent the missing folder cannot be made; the error
    // is the refusal, not "No such file or directory". Root ignores modes.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    // Mode 0500 lets the owner enter locked but not create anything in it, so making "a" is
    // refused first.
    ASSERT_TRUE(create_dir(dir / "locked", 0500).ok());
    Result<void> made = create_dirs(dir / "locked/a/b");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().code, EACCES);
}

TEST_F(PlatformFiles, PathInfoSeesLinksOwnersAndTimes) {
    ASSERT_TRUE(write_file(dir / "target", "12345").ok());
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);

    // With false the link itself is reported; its owner is the effective user running the test.
    PathInfo own = *path_info(dir / "link", false);
    EXPECT_EQ(own.kind, PathKind::Symlink);
    EXPECT_EQ(own.owner, static_cast<std::uint32_t>(geteuid()));
    // By default the link is followed, reaching the 5-byte target file.
    PathInfo followed = *path_info(dir / "link");
    EXPECT_EQ(followed.kind, PathKind::File);
    EXPECT_EQ(followed.size, 5u);

    EXPECT_TRUE(path_exists(dir / "link"));
    // path_exists follows links, so a dangling link counts as missing. path_info without following
    // still sees it as a link.
    EXPECT_FALSE(path_exists(dir / "dangling"));
    EXPECT_EQ(path_info(dir / "dangling", false)->kind, PathKind::Symlink);
    EXPECT_FALSE(path_info(dir / "dangling").ok());

    // utimensat takes the access time first, then the modification time. modified_ns is seconds ×
    // 10^9 plus nanoseconds: 1'700'000'123 × 10^9 + 456'789'000. The access time's 5 ns play no
    // part.
    const timespec times[2] = {{1'700'000'000, 5}, {1'700'000'123, 456'789'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "target").c_str(), times, 0), 0);
    EXPECT_EQ(path_info(dir / "target")->modified_ns, 1'700'000'123'456'789'000);
}

} // namespace
} // namespace kestal::platform
