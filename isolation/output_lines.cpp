/*
 * Gathers a module's bytes into pieces that end at a newline or at kPieceBytes, and writes each
 * under the prefix. Bytes pass from add() through pending_ to emitLine(), which counts them. Past
 * the cap, capped_ makes add() and finish() ignore input until restart().
 */
#include "isolation/output_lines.h"

#include "isolation/terminal_text.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarvo {

namespace {

void writeWhole(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace

OutputLines::OutputLines(std::string prefix, int64_t capBytes)
    : prefix_(std::move(prefix)), capBytes_(capBytes) {}

void OutputLines::add(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !capped_; ++i) {
        if (data[i] != '\n') {
            pending_ += data[i];
            if (pending_.size() < kPieceBytes) continue;
        }
        emitLine();
    }
}

void OutputLines::finish() {
    if (!pending_.empty() && !capped_) emitLine();
}

void OutputLines::restart() {
    passedOn_ = 0;
    capped_ = false;
}

void OutputLines::emitLine() {
    // The 1 pays for the newline. With a cap of 10, "abcd" counts 5, a second one makes 10 and
    // still prints; a third makes 15 and prints the note instead.
    passedOn_ += static_cast<int64_t>(pending_.size()) + 1;
    if (capBytes_ > 0 && passedOn_ > capBytes_) {
        capped_ = true;
        writeWhole(prefix_ + "[more output left out: over " + std::to_string(capBytes_) +
                   " bytes in one match]\n");
    } else {
        // A module's text never moves the cursor or forges a line of ours.
        writeWhole(prefix_ + terminalText(pending_) + "\n");
    }
    pending_.clear();
}

}  // namespace tarvo
