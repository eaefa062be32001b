// File helpers over the POSIX calls (open/read/write, rename, mkdir, stat).
// Every descriptor is opened close-on-exec, so a child started by another
// thread never inherits a file this layer is writing. Atomic writes go through
// a temporary name that holds the process id and a counter, so concurrent
// writers in one or several processes never share a temporary file.
#include "platform/files.h"

#include "platform/env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::platform {

namespace {

// Maps a call's 0-or-nonzero return to a Result; on nonzero the error comes from last_os_error, so
// this must run before anything else can change errno.
Result<void> status_of(int rc) {
    if (rc != 0)
        return last_os_error();
    return {};
}

// Loops because write may accept fewer bytes than asked; each pass drops what was written, so a
// 100-byte buffer written as 60 and then 40 ends after two calls.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // An interrupted write wrote nothing, so the same bytes are retried.
            if (errno == EINTR)
                continue;
            return last_os_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes to an open descriptor and closes it; a failing close counts, since
// that is where some file systems report a failed write.
Result<void> write_and_close(int fd, std::string_view bytes) {
    Result<void> written = write_all(fd, bytes);
    // The descriptor is closed even when writing failed, and errno is saved before anything else
    // can overwrite it; a write error is reported in preference to a close error.
    int close_errno = close(fd) != 0 ? errno : 0;
    if (!written)
        return written;
    if (close_errno != 0)
        return os_error(close_errno);
    return {};
}

// Empties the folder open at dir_fd (which this call closes), descending
// only through descriptors opened with O_NOFOLLOW, so a link swapped in for a
// subfolder is never entered.
Result<void> empty_folder(int dir_fd) {
    // On success the DIR takes over dir_fd and closedir releases it; only on failure must the
    // descriptor be closed here.
    DIR *dir = fdopendir(dir_fd);
    if (!dir) {
        OsError error = last_os_error();
        close(dir_fd);
        return error;
    }
    Result<void> result;
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell
        // them apart.
        errno = 0;
        dirent *entry = readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = last_os_error();
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Every entry, including a link, is first removed as a file; only a folder survives this
        // step.
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            continue;
        // Linux refuses unlinking a folder with EISDIR, while POSIX allows EPERM, so both lead to
        // the folder path; any other error stops the walk.
        if (errno != EISDIR && errno != EPERM) {
            result = last_os_error();
            break;
        }
        // O_NOFOLLOW makes this fail if a link replaced the folder since the unlink, and
        // O_DIRECTORY makes it fail if the entry is not a folder at all.
        int child =
            openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            result = last_os_error();
            break;
        }
        // The recursive call closes child; the emptied subfolder is then removed with AT_REMOVEDIR
        // relative to the same parent descriptor.
        result = empty_folder(child);
        if (result && unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0)
            result = last_os_error();
        if (!result)
            break;
    }
    closedir(dir);
    return result;
}

// PathKind::Symlink can only come from an lstat result, since stat reports the link's target.
PathKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return PathKind::File;
    if (S_ISDIR(mode))
        return PathKind::Dir;
    if (S_ISLNK(mode))
        return PathKind::Symlink;
    return PathKind::Other;
}

} // namespace

Result<std::string> read_file(const std::string &path, std::size_t max_bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_os_error();
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            OsError error = last_os_error();
            close(fd);
            return error;
        }
        if (n == 0)
            break;
        // Compares against the room left instead of adding to bytes.size(), so the default limit
        // of SIZE_MAX cannot overflow.
        if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) {
            close(fd);
            // A limit of 33554432 is exactly 32 << 20 and prints as "32 MiB"; 1000 is below one
            // MiB and prints as "1000 bytes".
            std::string limit = max_bytes >= (1u << 20) && max_bytes % (1u << 20) == 0
                                    ? fmt::format("{} MiB", max_bytes >> 20)
                                    : fmt::format("{} bytes", max_bytes);
            return OsError{fmt::format("file too large (more than {})", limit), EFBIG};
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

Result<void> write_file(const std::string &path, std::string_view bytes, unsigned mode) {
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return last_os_error();
    return write_and_close(fd, bytes);
}

Result<void> write_file_atomic(const std::string &path, std::string_view bytes, unsigned mode) {
    // Shared by all threads; with the process id it makes each temporary name distinct, e.g.
    // "conf.json.tmp-4242-0" then "conf.json.tmp-4242-1".
    static std::atomic<std::uint64_t> counter{0};
    std::string temp = fmt::format("{}.tmp-{}-{}", path, process_id(), counter++);
    // O_EXCL fails rather than reuse a file already at the temporary name.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return last_os_error();
    Result<void> written = write_and_close(fd, bytes);
    // rename replaces the target in one step, and only after the bytes were written and the
    // descriptor closed without error.
    if (written && rename(temp.c_str(), path.c_str()) != 0)
        written = last_os_error();
    // Covers both a failed write and a failed rename, so no temporary file is left behind.
    if (!written)
        unlink(temp.c_str());
    return written;
}

Result<void> append_file(const std::string &path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_os_error();
    return write_and_close(fd, bytes);
}

Result<void> scan_private_file(const std::string &path,
                               const std::function<void(std::string_view)> &take) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return last_os_error();
    struct stat st;
    Result<void> result;
    // The first failing check sets result, so the read loop below never starts and take is never
    // called.
    if (fstat(fd, &st) != 0)
        result = last_os_error();
    else if (!S_ISREG(st.st_mode))
        result = OsError{"it is not a regular file"};
    else if (st.st_uid != user_id())
        result = OsError{fmt::format("it belongs to user {}", st.st_uid)};
    else if ((st.st_mode & 022) != 0)
        result = OsError{"others may write it"};
    char buffer[4096];
    // Bytes reach take in file order, one chunk per successful read, until end of file or a read
    // error.
    while (result) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = last_os_error();
        else if (n == 0)
            break;
        else
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    close(fd);
    return result;
}

Result<std::vector<std::string>> list_dir(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return last_os_error();
    std::vector<std::string> names;
    for (;;) {
        // Cleared so that a null from readdir with errno still 0 means the end of the folder.
        errno = 0;
        dirent *entry = readdir(dir);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    // Saved before closedir, which may change errno.
    int read_errno = errno;
    closedir(dir);
    if (read_errno != 0)
        return os_error(read_errno);
    // std::string ordering compares bytes, so the result does not depend on the locale.
    std::sort(names.begin(), names.end());
    return names;
}

Result<void> remove_file(const std::string &path) {
    return status_of(unlink(path.c_str()));
}

Result<void> remove_dir(const std::string &path) {
    return status_of(rmdir(path.c_str()));
}

Result<void> remove_tree(const std::string &path) {
    struct stat st;
    // lstat so that a link at the path is unlinked as a link below, never followed.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Result<void>() : Result<void>(last_os_error());
    if (!S_ISDIR(st.st_mode))
        return status_of(unlink(path.c_str()));
    // O_NOFOLLOW makes the open fail if a link replaced the folder after the lstat.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_os_error();
    // empty_folder closes fd on every path, so no close is needed here.
    Result<void> emptied = empty_folder(fd);
    if (!emptied)
        return emptied;
    return status_of(rmdir(path.c_str()));
}

Result<void> empty_dir(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_os_error();
    return empty_folder(fd);
}

Result<void> rename_path(const std::string &from, const std::string &to) {
    return status_of(rename(from.c_str(), to.c_str()));
}

Result<void> set_mode(const std::string &path, unsigned mode) {
    // O_NOFOLLOW makes a link at the path fail, and fchmod then changes the very file that was
    // opened.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return last_os_error();
    Result<void> changed = status_of(fchmod(fd, static_cast<mode_t>(mode)));
    close(fd);
    return changed;
}

Result<void> mark_modified_now(const std::string &path) {
    // A null times pointer sets both access and modification times to the current time, following
    // links.
    return status_of(utimensat(AT_FDCWD, path.c_str(), nullptr, 0));
}

Result<void> create_dir(const std::string &path, unsigned mode) {
    return status_of(mkdir(path.c_str(), static_cast<mode_t>(mode)));
}

Result<void> create_dirs(const std::string &path, unsigned mode) {
    // Each prefix ending before a '/' is a parent; the whole path comes last.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        // Only positions just before a '/' and the full length end a prefix; for "/a/b" the
        // prefixes are "/a" and "/a/b".
        if (end < path.size() && path[end] != '/')
            continue;
        std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0)
            continue;
        int make_errno = errno;
        // Something may exist there already (some systems refuse with
        // another error than EEXIST): fine only when it is a folder. The
        // first prefix that cannot be made gives the reason for the failure.
        struct stat st;
        // If nothing can be found there, the mkdir error is the real reason.
        if (stat(prefix.c_str(), &st) != 0)
            return os_error(make_errno);
        // The final component reports EEXIST; a non-folder parent reports ENOTDIR, as for
        // "file.txt/sub".
        if (!S_ISDIR(st.st_mode))
            return os_error(end == path.size() ? EEXIST : ENOTDIR);
    }
    // An empty path never enters the loop, so it is rejected here.
    if (path.empty())
        return os_error(ENOENT);
    return {};
}

Result<PathInfo> path_info(const std::string &path, bool follow_symlinks) {
    struct stat st;
    int rc = follow_symlinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0)
        return last_os_error();
    PathInfo info;
    info.kind = kind_of(st.st_mode);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file-type
    // bits.
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.size = static_cast<std::uint64_t>(st.st_size);
    // The seconds are widened to 64 bits before the multiply; 1 s and 500000000 ns give
    // 1500000000.
    info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return info;
}

bool path_exists(const std::string &path) {
    struct stat st;
    // stat follows links, so a link whose target is gone reports false.
    return stat(path.c_str(), &st) == 0;
}

} // namespace kestal::platform
