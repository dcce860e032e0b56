#include "host_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pavohost {

namespace {

// Short, so that any legal output name leaves room for it in its folder.
constexpr const char TEMPORARY_PATTERN[] = ".pavocals-XXXXXX";
constexpr mode_t CREATION_BASE = 0666;
constexpr mode_t MODE_BITS = 07777;

mode_t creationMode = 0644;

std::string folderOf(const std::string &path)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// A replaced file keeps its mode, and its owner and group as far as this process may set them.
void keepOwnership(int fd, const std::string &path)
{
    struct stat old;
    if (stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        int ignored = fchown(fd, (uid_t)-1, old.st_gid); // the group alone, when it is ours
        (void)ignored;
    }
    // After the owner: changing it may clear the set-user and set-group bits.
    fchmod(fd, old.st_mode & MODE_BITS);
}

// 0 when the finished temporary file has the output's name, else errno.
int rename(const std::string &temporary, const std::string &path, bool replace)
{
    if (replace) return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // A file system without the no-replace rename: a hard link fails as well when the name is
    // taken, and the temporary name is removed after it.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string systemReason(int error) { return std::strerror(error); }

std::string fileTypeName(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

namespace {

// The umask as Linux reports it for the process ("Umask:\t0022"), which reads it without
// setting it; false where the kernel does not say.
bool reportedUmask(mode_t &mask)
{
    FILE *status = fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, status)) {
        unsigned value = 0;
        found = sscanf(line, "Umask: %o", &value) == 1;
        mask = (mode_t)value;
    }
    fclose(status);
    return found;
}

} // namespace

void noteCreationMode()
{
    mode_t mask = 0;
    if (!reportedUmask(mask)) {
        mask = umask(0);
        umask(mask);
    }
    creationMode = CREATION_BASE & ~mask;
}

std::string findOutput(const std::string &output, OutputTarget &target)
{
    target = OutputTarget{output, false};
    struct stat about;
    if (lstat(output.c_str(), &about) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {}; // the folder's own problem comes later
        return "cannot look at the output (" + systemReason(errno) + ")";
    }
    if (S_ISLNK(about.st_mode)) {
        if (stat(output.c_str(), &about) != 0)
            return errno == ENOENT
                       ? "is a symbolic link to a missing file"
                       : "cannot follow the symbolic link (" + systemReason(errno) + ")";
        char *resolved = realpath(output.c_str(), nullptr);
        if (!resolved) return "cannot follow the symbolic link (" + systemReason(errno) + ")";
        target.path = resolved;
        free(resolved);
    }
    if (!S_ISREG(about.st_mode))
        return "is " + fileTypeName(about.st_mode) + ", not a regular file; it is never replaced";
    target.exists = true;
    return {};
}

Replacement replaceOutput(const OutputTarget &target, const WriteTemporary &write,
                          const ReplaceOptions &options)
{
    Replacement result;
    std::string folder = folderOf(target.path);
    std::string temporary = folder + "/" + TEMPORARY_PATTERN;
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        result.status = Replacement::CannotCreate;
        result.error = errno;
        result.folder = folder;
        return result;
    }
    if (options.created) options.created(temporary);
    fchmod(fd, creationMode);
    result.problem = write(fd, temporary);
    if (!result.problem.empty()) {
        result.status = Replacement::WriteFailed;
    } else {
        if (options.replace) keepOwnership(fd, target.path);
        if (int error = rename(temporary, target.path, options.replace); error != 0) {
            result.status = error == EEXIST ? Replacement::Exists : Replacement::CannotRename;
            result.error = error;
        }
    }
    close(fd);
    unlink(temporary.c_str()); // gone after a rename; after a link, the extra name goes
    if (options.gone) options.gone();
    return result;
}

} // namespace pavohost
