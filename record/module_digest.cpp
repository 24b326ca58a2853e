// Which module played: its file's SHA-256, through OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "loader/module_file.h"
#include "record/record.h"

namespace tarvo {

// Hashes the file in pieces of at most 64 KiB, so memory use does not grow with its size. A failed
// open or read leaves digest untouched.
bool fileSha256(const std::string& path, std::array<uint8_t, 32>& digest, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    char buffer[1 << 16];
    std::size_t n = 0;
    // A null context or a failed update clears ok and stops the reading. fread gives 0 both at the
    // end of the file and on an error, so ferror has to tell them apart below.
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        ok = EVP_DigestUpdate(ctx.get(), buffer, n) == 1;
    const bool readFailed = std::ferror(f) != 0;
    // Saved before fclose, which may itself change errno.
    const int err = errno;
    std::fclose(f);
    if (readFailed) {
        error = path + ": cannot read: " + std::strerror(err);
        return false;
    }
    unsigned int size = 0;
    // ok is tested first, so a null context never reaches EVP_DigestFinal_ex.
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
        error = path + ": cannot compute its SHA-256";
        return false;
    }
    return true;
}

std::string hexDigest(const std::array<uint8_t, 32>& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) {
        // High four bits first: 0xA7 gives "a7", and a whole digest gives 64 characters.
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool describeModule(const std::string& label, const std::string& path, RecordedModule& module,
                    std::string& error) {
    module.name = label;
    const std::size_t slash = path.find_last_of('/');
    // "/opt/bots/a.so" gives "a.so"; a path without a slash is kept whole. Both names are set even
    // if the digest then fails.
    module.file = slash == std::string::npos ? path : path.substr(slash + 1);
    return fileSha256(path, module.sha256, error);
}

namespace {

// The SHA-256 of everything in the file open on fd, read from its start
// without moving its offset.
bool descriptorSha256(int fd, const std::string& name, std::array<uint8_t, 32>& digest, std::string& error) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    char buffer[1 << 16];
    off_t at = 0;
    while (ok) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n == 0) break;
        if (n < 0) {
            // Interrupted before anything was read: the same offset is tried again.
            if (errno == EINTR) continue;
            error = name + ": cannot read: " + std::strerror(errno);
            return false;
        }
        ok = EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n)) == 1;
        // Advances by what was read, not by the buffer's size, since pread may return fewer bytes
        // than asked.
        at += n;
    }
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
        error = name + ": cannot compute its SHA-256";
        return false;
    }
    return true;
}

}  // namespace

// Hashes through the open descriptor; the path serves only for the file name and error messages.
bool describeModule(const std::string& label, const ModuleFile& file, RecordedModule& module,
                    std::string& error) {
    module.name = label;
    const std::size_t slash = file.path().find_last_of('/');
    module.file = slash == std::string::npos ? file.path() : file.path().substr(slash + 1);
    return descriptorSha256(file.fd(), file.path(), module.sha256, error);
}

}  // namespace tarvo
