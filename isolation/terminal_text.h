// Text from a module or a record on its way to a terminal: what a module
// printed, the names in a record's header, a forfeit's reason. Such text must
// not move the cursor, clear the screen, retitle the window or forge a line of
// TARVO's own, so control characters and line breaks are shown escaped
// (\x1b, \n, \u009b) and bytes that are no UTF-8 as \xNN; the rest, UTF-8
// included, passes as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

inline std::string terminalText(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escaped = [&](const char* lead, unsigned value) {
        out += lead;
        if (lead[1] == 'u') out += "00";
        out += kHex[(value >> 4) & 15];
        out += kHex[value & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            switch (b) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    escaped("\\x", b);
            }
            ++i;
            continue;
        }
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence passes; C1 controls (U+0080..U+009F) are escaped.
        const std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        bool whole = n != 0 && n <= 4 && i + n <= text.size() && b < 0xF5;
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
        if (whole && n == 3) {
            const auto c1 = static_cast<uint8_t>(text[i + 1]);
            whole = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0);  // overlong, surrogate
        }
        if (whole && n == 4) {
            const auto c1 = static_cast<uint8_t>(text[i + 1]);
            whole = !(b == 0xF0 && c1 < 0x90) && !(b == 0xF4 && c1 >= 0x90);  // overlong, past U+10FFFF
        }
        if (!whole) {
            escaped("\\x", b);
            ++i;
            continue;
        }
        if (n == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
            escaped("\\u", static_cast<uint8_t>(text[i + 1]));
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace tarvo
