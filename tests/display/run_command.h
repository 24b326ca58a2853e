// Runs a shell command for the display tests that start the real program.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace tarvo {

struct Outcome {
    int code;            // the exit code; -1 when it did not exit
    std::string output;  // what it wrote to stdout
};

inline Outcome runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    Outcome out{-1, {}};
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out.output += buffer.data();
    const int status = pclose(pipe);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace tarvo
