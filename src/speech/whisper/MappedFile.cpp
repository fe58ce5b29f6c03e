#include "speech/whisper/MappedFile.h"

#include "speech/whisper/Error.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace whisper {

namespace {

// Reads bytes [from, to) of the file into out + from; returns 0 or the error number.
int readRange(int fd, std::uint8_t* out, std::size_t from, std::size_t to)
{
    while (from < to) {
        const ssize_t got = ::pread(fd, out + from, to - from, off_t(from));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        from += std::size_t(got);
    }
    return 0;
}

}  // namespace

MappedFile::MappedFile(const std::string& path) : path_(path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("Cannot open the model file " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error("The model file " + path + " is not a regular file.");
    }
    size_ = std::size_t(info.st_size);
    if (size_ > 0) {
        constexpr std::size_t kHuge = std::size_t(2) << 20;
        mapped_ = (size_ + 2 * kHuge - 1) / kHuge * kHuge;
        void* map = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            throw Error("Cannot allocate memory for the model file " + path + ": " + std::strerror(error));
        }
        base_ = map;
        auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(map) + kHuge - 1) / kHuge * kHuge);
        ::madvise(aligned, (size_ + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
        // Read in two halves at once: filling fresh 2 MB pages is mostly the kernel clearing and
        // copying, and one thread doing it all took several times as long as two.
        const std::size_t half = size_ / 2 / kHuge * kHuge;
        int firstError = 0, secondError = 0;
        try {
            std::thread second([&] { secondError = readRange(fd, aligned, half, size_); });
            firstError = readRange(fd, aligned, 0, half);
            second.join();
        } catch (const std::system_error&) {  // no thread to spare: read it all here
            firstError = readRange(fd, aligned, 0, size_);
        }
        if (const int error = firstError ? firstError : secondError) {
            ::close(fd);
            ::munmap(base_, mapped_);
            base_ = nullptr;
            throw Error("Cannot read the model file " + path + ": " + std::strerror(error));
        }
        ::mprotect(base_, mapped_, PROT_READ);
        data_ = aligned;
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (base_)
        ::munmap(base_, mapped_);
}

}  // namespace whisper
