#include "booksample/new_book.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "console/process_setup.h"

namespace {

int descriptor(const new_book& book) {
    return static_cast<int>(book.handle);
}

std::string cause(int error) {
    return std::strerror(error);
}

struct split_path {
    std::string folder;
    std::string name;
};

split_path split(const char* path) {
    const std::string_view whole = path;
    const auto slash = whole.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", std::string(whole)};
    }
    return {slash == 0 ? "/" : std::string(whole.substr(0, slash)),
            std::string(whole.substr(slash + 1))};
}

bool same_file(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A leftover is a regular file of this user with no other link, that no
// writer holds locked: a live run holds the lock on its file until it ends.
void remove_if_leftover(int folder, const char* entry) {
    struct stat looked {};
    if (fstatat(folder, entry, &looked, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(looked.st_mode) ||
        looked.st_uid != geteuid() || looked.st_nlink != 1) {
        return;
    }
    const int fd = openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) == 0 && same_file(opened, looked) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened)) {
        // A leftover that stays harms nothing: the result is not needed.
        (void)unlinkat(folder, entry, 0);
    }
    close(fd);
}

void remove_leftovers(const split_path& where) {
    DIR* listing = opendir(where.folder.c_str());
    if (listing == nullptr) {
        return;  // a folder that cannot be listed: nothing is taken for a leftover
    }
    std::vector<std::string> found;
    while (const dirent* entry = readdir(listing)) {
        if (is_unfinished_name(entry->d_name, where.name)) {
            found.emplace_back(entry->d_name);
        }
    }
    for (const std::string& entry : found) {
        remove_if_leftover(dirfd(listing), entry.c_str());
    }
    closedir(listing);
}

// The temporary name goes only while it still names this very file.
void remove_temporary(const new_book& book) {
    struct stat ours {};
    struct stat named {};
    if (fstat(descriptor(book), &ours) == 0 && lstat(book.temporary.c_str(), &named) == 0 &&
        same_file(ours, named)) {
        (void)unlink(book.temporary.c_str());
    }
}

begun begin_named(const char* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporary_name_for(path);
        const int fd = open(temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return {false, {}, cause(errno)};
        }
        // Locked for the run's life, so that no other run takes it for a
        // leftover. Where no lock can be had, no run can take one either.
        // Another run may have removed it before the lock: then another name.
        struct stat status {};
        (void)flock(fd, LOCK_EX);
        if (fstat(fd, &status) == 0 && status.st_nlink == 0) {
            close(fd);
            continue;
        }
        // Moved, not copied: nothing allocates from the open until the caller
        // holds the book, which a run out of memory then removes.
        return {true, {fd, std::move(temporary)}, {}};
    }
    return {false, {}, "no temporary name was free in 100 tries"};
}

}  // namespace

at_name what_is_at(const char* path) {
    struct stat status {};
    if (lstat(path, &status) != 0) {
        return at_name::nothing;
    }
    if (S_ISLNK(status.st_mode) && stat(path, &status) != 0 && errno == ENOENT) {
        return at_name::dangling_link;
    }
    return at_name::something;
}

std::optional<std::int64_t> free_space_for(const char* path) {
    struct statvfs about {};
    if (statvfs(split(path).folder.c_str(), &about) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(about.f_bavail) * static_cast<std::int64_t>(about.f_frsize);
}

begun begin_new_book(const char* path) {
    const split_path where = split(path);
    remove_leftovers(where);
    const int fd = open(where.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        return {true, {fd, {}}, {}};
    }
    // EISDIR: a kernel without O_TMPFILE.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        return {false, {}, cause(errno)};
    }
    return begin_named(path);
}

std::optional<std::string> write_all(const new_book& book, const char* bytes, std::int64_t size) {
    for (std::int64_t done = 0; done < size;) {
        if (interruption_requested()) {
            return "interrupted";
        }
        const ssize_t count =
            write(descriptor(book), bytes + done, static_cast<std::size_t>(size - done));
        if (count < 0) {
            return cause(errno);
        }
        if (count == 0) {
            return "the system wrote nothing, and said no reason";
        }
        done += count;
    }
    return std::nullopt;
}

naming name_book(new_book& book, const char* path) {
    const int fd = descriptor(book);
    if (fdatasync(fd) != 0) {
        return {false, false, cause(errno)};
    }
    // A signal during the last write or the flush: the book is not named.
    if (interruption_requested()) {
        return {false, false, "interrupted"};
    }
    int linked = 0;
    if (book.temporary.empty()) {
        // A file made with no name can be given one through /proc, or, where
        // /proc is missing, by its descriptor where that is allowed.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
            linked = linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
        }
    } else {
        linked = renameat2(AT_FDCWD, book.temporary.c_str(), AT_FDCWD, path, RENAME_NOREPLACE);
        if (linked != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that renames only with replacing: a second link,
            // which never replaces, and then the temporary name goes.
            linked = link(book.temporary.c_str(), path);
            if (linked == 0) {
                remove_temporary(book);
            }
        }
    }
    if (linked != 0) {
        return {false, errno == EEXIST, cause(errno)};
    }
    // Every byte is stored already: a failed close loses nothing.
    (void)close(fd);
    book = {};
    return {true, false, {}};
}

void discard_book(new_book& book) {
    if (book.handle == -1) {
        return;
    }
    if (!book.temporary.empty()) {
        remove_temporary(book);
    }
    (void)close(descriptor(book));  // the file is no one's now: nothing to lose
    book = {};
}
