#pragma once

#include "updates/ReleaseArchive.h"

#include <functional>
#include <string>

// Putting a verified release tree in place of the installed one so that, whatever happens and
// whenever the process is killed, the install folder holds either the old tree or the new tree,
// complete, never a mix.
//
// The new tree is copied beside the install folder under a hidden name, flushed to the disk, and
// proved identical to the manifest of the signed tarball; only then is it exchanged with the
// install folder in one step: renameat2's RENAME_EXCHANGE when the install folder is a real
// folder, or the rename of a new folder link over the old one when the install folder is a link
// (tavlo -> tavlo-1.4.2). The old tree ends under the hidden name and is removed afterwards.
//
// Plain C++ and POSIX calls, no Qt: it runs in the thread pool, and in tests in a forked child
// that is killed at each step. `checkpoint` (may be empty) is called after every step with the
// step's name ("copied <path>", "flushed", "verified", "swapped", "removed old").
namespace InstallSwap {

using Checkpoint = std::function<void(const std::string& step)>;

struct Outcome {
    enum class Kind {
        done,
        notIdentical,  // the copy differs from what the signed tarball held: nothing was swapped
        failed,        // the copy or the swap failed: nothing was swapped
    } kind = Kind::done;
    std::string error;  // for failed: what went wrong, in words
};

// Where the new tree is copied before the swap: beside `installDir`, hidden.
std::string stagedPath(const std::string& installDir, const std::string& version);

// Whether this process may replace `installDir`: it is not under /usr (the package manager's), and
// both it and the folder that holds it are writable.
bool canReplace(const std::string& installDir);

Outcome replace(const std::string& source, const ReleaseArchive::Manifest& manifest, const std::string& installDir,
                const std::string& version, const Checkpoint& checkpoint = {});

// Removes a tree without following links. Errors are ignored.
void removeTree(const std::string& path);

}  // namespace InstallSwap
