#include "updates/InstallSwap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Kind = ReleaseArchive::Item::Kind;

std::string lastError()
{
    return std::strerror(errno);
}

bool syncPath(const std::string& path, bool directory)
{
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool copyFile(const std::string& from, const std::string& to, unsigned mode)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t wrote = ::write(out, buffer.data() + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            ok = wrote > 0;
            done += std::max<ssize_t>(wrote, 0);
        }
        if (!ok)
            break;
    }
    ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    ::close(in);
    ::close(out);
    return ok;
}

std::string parentOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

}  // namespace

std::string InstallSwap::stagedPath(const std::string& installDir, const std::string& version)
{
    const fs::path dir = fs::path(installDir).lexically_normal();
    const std::string name = (dir.has_filename() ? dir : dir.parent_path()).filename().string();
    return (dir.has_filename() ? dir : dir.parent_path()).parent_path().string() + "/." + name + "-" + version + ".staged";
}

bool InstallSwap::canReplace(const std::string& installDir)
{
    const std::string dir = fs::path(installDir).lexically_normal().string();
    if (dir == "/usr" || dir.rfind("/usr/", 0) == 0)
        return false;
    return ::access(dir.c_str(), W_OK) == 0 && ::access(parentOf(dir).c_str(), W_OK) == 0;
}

void InstallSwap::removeTree(const std::string& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

InstallSwap::Outcome InstallSwap::replace(const std::string& source, const ReleaseArchive::Manifest& manifest,
                                          const std::string& installDir, const std::string& version,
                                          const Checkpoint& checkpoint)
{
    const auto step = [&](const std::string& name) {
        if (checkpoint)
            checkpoint(name);
    };
    const auto fail = [](std::string error) { return Outcome{Outcome::Kind::failed, std::move(error)}; };

    struct stat installed {};
    if (::lstat(installDir.c_str(), &installed) != 0)
        return fail("Tavlo's folder " + installDir + " couldn't be read: " + lastError());
    const bool viaLink = S_ISLNK(installed.st_mode);
    // A folder link is replaced by a new link to a new folder; a real folder is exchanged with the
    // staged copy in place.
    const std::string staged = viaLink ? parentOf(installDir) + "/" + fs::path(installDir).filename().string() + "-" + version
                                       : stagedPath(installDir, version);
    removeTree(staged);
    if (::mkdir(staged.c_str(), 0755) != 0)
        return fail("Couldn't create " + staged + ": " + lastError());

    for (const auto& [relative, item] : manifest) {
        const std::string from = source + "/" + relative, to = staged + "/" + relative;
        bool ok = false;
        switch (item.kind) {
        case Kind::directory: ok = ::mkdir(to.c_str(), 0755) == 0; break;
        case Kind::symlink: ok = ::symlink(item.digest.c_str(), to.c_str()) == 0; break;
        case Kind::file: ok = copyFile(from, to, item.mode); break;
        }
        if (!ok) {
            const std::string error = "Couldn't copy " + relative + ": " + lastError();
            removeTree(staged);
            return fail(error);
        }
        step("copied " + relative);
    }
    // Folders last, deepest first, so that every name written above is on the disk.
    for (auto it = manifest.rbegin(); it != manifest.rend(); ++it)
        if (it->second.kind == Kind::directory)
            syncPath(staged + "/" + it->first, true);
    syncPath(staged, true);
    step("flushed");

    const auto [copied, readable] = ReleaseArchive::describe(staged);
    if (!readable || copied != manifest) {
        removeTree(staged);
        return Outcome{Outcome::Kind::notIdentical, {}};
    }
    step("verified");

    if (viaLink) {
        const std::string link = installDir + ".new-link";
        ::unlink(link.c_str());
        if (::symlink(fs::path(staged).filename().c_str(), link.c_str()) != 0) {
            const std::string error = "Couldn't link the new version: " + lastError();
            removeTree(staged);
            return fail(error);
        }
        std::error_code ignored;
        const fs::path old = fs::read_symlink(installDir, ignored);
        if (::rename(link.c_str(), installDir.c_str()) != 0) {
            const std::string error = "Couldn't switch to the new version: " + lastError();
            ::unlink(link.c_str());
            removeTree(staged);
            return fail(error);
        }
        syncPath(parentOf(installDir), true);
        step("swapped");
        if (!old.empty() && old.filename() != fs::path(staged).filename())
            removeTree(old.is_absolute() ? old.string() : parentOf(installDir) + "/" + old.string());
        step("removed old");
        return {};
    }

    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installDir.c_str(), RENAME_EXCHANGE) != 0) {
        const std::string error = "Couldn't exchange the new version for the old one: " + lastError();
        removeTree(staged);
        return fail(error);
    }
    syncPath(parentOf(installDir), true);
    step("swapped");
    removeTree(staged);  // now the old tree
    step("removed old");
    return {};
}
