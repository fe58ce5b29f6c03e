#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace whisper {

// A whole file read once into read-only memory, the weights then used in place. The memory is
// an anonymous mapping asked to be backed by 2 MB pages: a decoder step streams every decoder
// weight, and with 4 KB file pages the processor's prefetchers stop at each page boundary
// (measured: a base-sized step about 15 % slower from a plain file map). The file costs its
// size once, with nothing converted. Throws Error when the file cannot be opened or read.
class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* base_ = nullptr;    // the mapping, with room to start the data on a 2 MB boundary
    std::size_t mapped_ = 0;
};

}  // namespace whisper
