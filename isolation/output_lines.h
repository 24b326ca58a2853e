// What a module prints, passed on to stderr as whole lines: each line headed
// with a prefix (the team's name), a very long line cut into pieces each
// written at once (so that the lines of several processes sharing stderr never
// mix within a line), a last line without a newline ended with one, and no
// more than a cap of bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo {

class OutputLines {
public:
    // Longest piece of a line written at once, well inside what a pipe
    // writes in one piece.
    static constexpr std::size_t kPieceBytes = 1024;

    // `capBytes`: what is passed on in all before a note says the rest is
    // left out; 0: no cap.
    OutputLines(std::string prefix, int64_t capBytes);

    // Passes on the whole lines in `data`; a line's last part waits for the rest.
    void add(const char* data, std::size_t size);
    // Passes on a last line that no newline ended.
    void finish();
    // The cap starts afresh (a new match).
    void restart();

private:
    void emitLine();

    std::string prefix_;
    int64_t capBytes_;
    std::string pending_;
    int64_t passedOn_ = 0;
    bool capped_ = false;
};

}  // namespace tarvo
