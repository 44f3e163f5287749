// SHA-256 of input files, for the record generate keeps beside each mesh. The system's own
// implementation does the hashing: Nettle (Debian's libnettle) where there is one, Windows' CNG
// (bcrypt.dll) on Windows, for which Debian ships no MinGW build of Nettle or OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace morvex {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const void *data, std::size_t size);
    // The digest as 64 lowercase hex digits; the object is spent after it.
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct FileDigest {
    std::uint64_t bytes = 0;
    std::string sha256; // 64 lowercase hex digits
};

// Reads the whole file; throws ToolError(Input) naming it when it cannot be read.
FileDigest digestFile(const std::string &path);

} // namespace morvex
