/*
 * Finds the built viewer and folds it, with one record, into a single HTML page. exportHtml() has
 * the record parsed before anything else, then loads raw bytes, swaps the page's script tag for
 * inline elements and puts the result in place by renaming a finished side file. The helpers
 * before it each fit one kind of content to the spot where it lands: base64 for binary data,
 * entities for an attribute value, a broken-up end tag for the script.
 */
#include "runner/html_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "loader/module_loader.h"
#include "record/record.h"

namespace tarvo {

namespace {

// exportHtml() looks for this text byte for byte, so index.html must keep the same quotes, spacing
// and attributes or the export stops with an error.
constexpr const char* kScriptTag = "<script src=\"viewer.js\"></script>";

// An empty file counts as read and gives empty bytes.
bool readWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts through uint8_t keep a byte of 0x80 or more from being sign-extended over its
        // neighbours' bits.
        const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                           uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                           uint32_t{static_cast<uint8_t>(bytes[i + 2])};
        // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
        for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
    }
    // One or two bytes are left over: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
        if (i + 1 < bytes.size()) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Text for an HTML attribute.
std::string attribute(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Nothing in the script may end its element early.
std::string inlineScript(std::string script) {
    // The added backslash changes nothing inside a JavaScript string, where an escaped slash is a
    // plain slash. The search goes on past the replaced "<", so it cannot find the same place
    // again.
    for (std::size_t at = 0; (at = script.find("</script", at)) != std::string::npos; at += 2)
        script.replace(at, 2, "<\\/");
    return script;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string viewerFolderBesideProgram() {
    const std::string exe = executableDirectory();
    const std::string built = exe + "/../web";
    if (std::ifstream(built + "/index.html")) return built;
    const std::string installed = exe + "/../share/tarvo/web";
    if (std::ifstream(installed + "/index.html")) return installed;
    // With neither folder there, the build's path goes back, and exportHtml() then names it in its
    // error.
    return built;
}

bool exportHtml(const std::string& viewerFolder, const std::string& recordPath, const std::string& outPath,
                std::string& error) {
    Record record;
    // The parsed record serves only as a test; what goes into the page is the file's own bytes.
    if (!readRecord(recordPath, record, error)) return false;
    std::string recordBytes, page, script, wasm;
    if (!readWhole(recordPath, recordBytes)) {
        error = recordPath + ": cannot read: " + std::strerror(errno);
        return false;
    }
    // The pairs are copies, but their pointers lead to the strings declared above.
    for (auto [name, bytes] :
         {std::pair{"index.html", &page}, std::pair{"viewer.js", &script}, std::pair{"tarvo.wasm", &wasm}}) {
        if (!readWhole(viewerFolder + "/" + name, *bytes)) {
            error = "the browser viewer is not built (" + viewerFolder + "/" + name + " cannot be read)";
            return false;
        }
    }
    const std::size_t tag = page.find(kScriptTag);
    if (tag == std::string::npos) {
        error = viewerFolder + "/index.html does not load viewer.js";
        return false;
    }
    // The two data elements stand before the script, so they are already in the document when it
    // runs. Their type keeps the browser from executing them, and base64 holds no character that
    // could end an element.
    const std::string embedded =
        "<script type=\"application/octet-stream\" id=\"tarvo-wasm\">" + base64(wasm) + "</script>\n" +
        "<script type=\"application/octet-stream\" id=\"tarvo-record\" data-name=\"" +
        attribute(baseName(recordPath)) + "\">" + base64(recordBytes) + "</script>\n<script>" +
        inlineScript(script) + "</script>";
    page.replace(tag, std::strlen(kScriptTag), embedded);

    // O_EXCL: never through a link planted in the part's place, never onto
    // what another export is writing; what is there stays untouched.
    const std::string part = outPath + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    std::FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (out == nullptr) {
        // Saved first, since close() and remove() may change errno. The part is removed only if
        // this call created it.
        const int err = errno;
        if (fd >= 0) {
            close(fd);
            std::remove(part.c_str());
        }
        error =
            outPath + ": cannot write: " +
            (err == EEXIST ? part + " exists (another export is writing it, or one stopped before its end)"
                           : std::string(std::strerror(err)));
        return false;
    }
    const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
    const int err = errno;
    // fclose() comes first so that the file is closed in every case and a failed flush counts as a
    // failed write. The rename runs only after both succeeded, so outPath never receives a
    // half-written page.
    if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), outPath.c_str()) != 0) {
        error = outPath + ": cannot write: " + std::strerror(written ? errno : err);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

}  // namespace tarvo
