// The plain bytes records are made of: little-endian numbers, LEB128
// varints, length-prefixed strings, and the two checksums (CRC-32 against
// damage, FNV-1a for the hashes that bind a record's parts together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>
#include <type_traits>

namespace tarvo {

// CRC-32 of zlib, PNG and Ethernet.
uint32_t crc32Of(std::string_view bytes);

constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
// FNV-1a 64 of bytes, continued from `hash` (the offset basis for a new one).
uint64_t fnv1a(std::string_view bytes, uint64_t hash = kFnvOffsetBasis);

// Appends little-endian values to a string.
class ByteWriter {
public:
    explicit ByteWriter(std::string& bytes) : bytes_(bytes) {}
    void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    template <class T>
    void fixed(T value) {
        auto bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes_.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
        }
    }
    void varint(uint64_t v) {
        while (v >= 0x80) {
            u8(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        u8(static_cast<uint8_t>(v));
    }
    // A string as version 1 stores it: a u16 byte count and at most 65,535 bytes.
    void str16(std::string_view s) {
        const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
        fixed(static_cast<uint16_t>(n));
        bytes_.append(s.substr(0, n));
    }
    // A string as version 2 stores it: a varint byte count and the bytes.
    void str(std::string_view s) {
        varint(s.size());
        bytes_.append(s);
    }
    // A string as a record of `version` stores it (1: str16, later: str),
    // keeping at most `cap` bytes of it.
    void str(uint32_t version, std::string_view s, std::size_t cap) {
        s = s.substr(0, cap);
        if (version == 1) {
            str16(s);
        } else {
            str(s);
        }
    }
    void raw(std::string_view bytes) { bytes_.append(bytes); }
    void raw(const void* data, std::size_t n) { bytes_.append(static_cast<const char*>(data), n); }

private:
    std::string& bytes_;
};

// Reads little-endian values from bytes, remembering the first failure
// (a read past the end): every later read gives zeros.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    std::size_t offset() const { return pos_; }
    std::size_t left() const { return bytes_.size() - pos_; }
    bool atEnd() const { return pos_ == bytes_.size(); }
    uint8_t u8() {
        if (!need(1)) return 0;
        return static_cast<uint8_t>(bytes_[pos_++]);
    }
    template <class T>
    T fixed() {
        if (!need(sizeof(T))) return 0;
        uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= uint64_t{static_cast<uint8_t>(bytes_[pos_ + i])} << (8 * i);
        pos_ += sizeof(T);
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
    // LEB128, at most 64 bits; false on an overlong or overflowing one.
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = u8();
            if (!ok_) return false;
            if (shift == 63 && b > 1) return false;
            v |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    std::string str16() {
        const uint16_t n = fixed<uint16_t>();
        return std::string(take(n));
    }
    // A varint byte count and the bytes; fails on a count above maxBytes.
    std::string str(std::size_t maxBytes) {
        uint64_t n = 0;
        if (!varint(n) || n > maxBytes) {
            ok_ = false;
            return {};
        }
        return std::string(take(static_cast<std::size_t>(n)));
    }
    // A string as a record of `version` stores it; fails on one of more
    // than maxBytes bytes.
    std::string str(uint32_t version, std::size_t maxBytes) {
        if (version != 1) return str(maxBytes);
        std::string s = str16();
        if (s.size() > maxBytes) {
            ok_ = false;
            return {};
        }
        return s;
    }
    // The next n bytes (empty, and failed, if fewer are left).
    std::string_view take(std::size_t n) {
        if (!need(n)) return {};
        const std::string_view s = bytes_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    void raw(void* data, std::size_t n) {
        const std::string_view s = take(n);
        if (!s.empty()) std::memcpy(data, s.data(), n);
    }

private:
    bool need(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace tarvo
