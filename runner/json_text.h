// A text as a JSON string literal, quotes included: the one escaper of the
// runner's, the log's and the browser core's JSON (UTF-8 passes through).
#pragma once

#include <cstdio>
#include <string>

namespace tarvo {

inline std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace tarvo
