#include "speech/whisper/MappedFile.h"

#include "speech/whisper/Error.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace whisper {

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
            throw Error("Cannot map the model file " + path + ": " + std::strerror(error));
        }
        base_ = map;
        auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(map) + kHuge - 1) / kHuge * kHuge);
        ::madvise(aligned, (size_ + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
        std::size_t done = 0;
        while (done < size_) {
            const ssize_t got = ::pread(fd, aligned + done, size_ - done, off_t(done));
            if (got <= 0) {
                const int error = got < 0 ? errno : EIO;
                if (got < 0 && error == EINTR)
                    continue;
                ::close(fd);
                ::munmap(base_, mapped_);
                throw Error("Cannot read the model file " + path + ": " + std::strerror(error));
            }
            done += std::size_t(got);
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
