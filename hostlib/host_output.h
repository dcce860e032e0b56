// Safe replacement of an output file: it is written under a temporary name in its own folder
// and renamed to its name only when complete, so that the name never holds a half-written
// file; on failure the temporary file is removed. A symbolic link at the name keeps pointing
// where it did: the regular file it leads to is what is replaced. Anything but a regular file
// is never replaced.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace pavohost {

// "No such file or directory" and the like, for the errno of a failed call.
std::string systemReason(int error);
// "a folder", "a FIFO", "a device", "a socket", for messages about a file that is not regular.
std::string fileTypeName(mode_t mode);

// Reads the umask, once, for the mode that temporary files take (what the umask allows of
// 0666, as a file the host created itself would have). A plugin is loaded into a process whose
// other threads may be creating files, so the umask is read from what the kernel reports and
// set and restored only where it reports nothing; call it before other threads start where
// that can be. Until it is called, temporary files take 0644.
void noteCreationMode();

// Where an output goes: its own name, or the regular file a symbolic link at its name leads to.
struct OutputTarget {
    std::string path;
    bool exists = false; // a regular file is there now
};

// Empty with the target found, or the reason the output cannot be written there:
// "is a symbolic link to a missing file", "is a folder, not a regular file; it is never
// replaced", and the like. A missing folder is left for the temporary file to report.
std::string findOutput(const std::string &output, OutputTarget &target);

// Writes the complete file to fd (open for writing, at its start) or to the named temporary
// file; returns the reason it could not, or empty.
using WriteTemporary = std::function<std::string(int fd, const std::string &temporary)>;

struct ReplaceOptions {
    // Replace an existing file, keeping its mode and, as far as this process may set them, its
    // owner and group. Without it an existing file is kept and the replacement fails (a
    // no-replace rename, or a hard link where the file system has none).
    bool replace = false;
    // Told the temporary file's name once it exists, and again when it is gone: for a host that
    // must remove it itself if it ends abruptly (the command's signal handling).
    std::function<void(const std::string &temporary)> created;
    std::function<void()> gone;
};

struct Replacement {
    enum Status {
        Done,
        CannotCreate, // no file could be made in the folder (error)
        WriteFailed,  // the writer's reason is in problem
        Exists,       // without replace: the output has appeared since (error is EEXIST)
        CannotRename, // error
    } status = Done;
    int error = 0;
    std::string problem;
    std::string folder; // the output's folder, for CannotCreate's message
};

Replacement replaceOutput(const OutputTarget &target, const WriteTemporary &write,
                          const ReplaceOptions &options);

} // namespace pavohost
