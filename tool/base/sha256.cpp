/*
 * Computes SHA-256 digests as lowercase hex, over bytes fed in pieces or over a whole file, using
 * BCrypt on Windows and nettle elsewhere. Both builds keep their library state behind the same
 * class: construct, call update in data order, then hexDigest once at the end. digestFile drives
 * that sequence and counts the bytes it hashed.
 */
#include "base/sha256.h"

#include "base/errors.h"
#include "base/text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <nettle/sha2.h>
#endif

namespace morvex {

namespace {

constexpr std::size_t kDigestBytes = 32;

// High four bits first, so byte 0x3c gives "3c": 0x3c >> 4 is 3 and 0x3c & 15 is 12. Reads exactly
// kDigestBytes bytes.
std::string hex(const unsigned char *digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t k = 0; k < kDigestBytes; ++k) {
        text += kDigits[digest[k] >> 4];
        text += kDigits[digest[k] & 15];
    }
    return text;
}

} // namespace

#ifdef _WIN32

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw ToolError(ExitCode::Internal, "SHA-256 is not available (BCrypt)");
}

Sha256::~Sha256()
{
    // The hash object goes before the provider it was created from.
    if (state_->hash)
        BCryptDestroyHash(state_->hash);
    if (state_->algorithm)
        BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::update(const void *data, std::size_t size)
{
    // BCryptHashData takes at most 4 GB a call.
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        // The cap keeps the cast to 32-bit ULONG lossless; 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), part, 0) != 0)
            throw ToolError(ExitCode::Internal, "SHA-256 failed (BCrypt)");
        bytes += part;
        size -= part;
    }
}

std::string Sha256::hexDigest()
{
    unsigned char digest[kDigestBytes];
    // Finishing ends this hash object: it takes no more data afterwards.
    if (BCryptFinishHash(state_->hash, digest, kDigestBytes, 0) != 0)
        throw ToolError(ExitCode::Internal, "SHA-256 failed (BCrypt)");
    return hex(digest);
}

#else

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::update(const void *data, std::size_t size)
{
    sha256_update(&state_->context, size, static_cast<const std::uint8_t *>(data));
}

std::string Sha256::hexDigest()
{
    unsigned char digest[kDigestBytes];
    // Unlike the BCrypt branch, nettle resets the context here, so a later update would start a
    // new message.
    sha256_digest(&state_->context, kDigestBytes, digest);
    return hex(digest);
}

#endif

FileDigest digestFile(const std::string &path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        throw ToolError(ExitCode::Input, "cannot read " + quoted(path) + " to take its SHA-256");
    Sha256 hash;
    FileDigest digest;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets eofbit and failbit, yet its bytes still
        // count: 100000 bytes arrive as 65536, then 34464.
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.update(buffer.data(), got);
        digest.bytes += got;
    }
    // The loop also ends on a read error; only end of file proves the digest covers everything.
    if (!in.eof())
        throw ToolError(ExitCode::Input, "reading " + quoted(path) + " failed while taking its SHA-256");
    digest.sha256 = hash.hexDigest();
    return digest;
}

} // namespace morvex
