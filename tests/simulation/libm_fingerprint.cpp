// Prints a fingerprint of the C library's cos, sin and atan over a million
// arguments, so a test can tell whether a GLIBC_TUNABLES setting changed the
// code glibc picked. Exits 77 (skipped) on a processor without FMA, where
// turning it off changes nothing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main() {
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    bool fma = false;
    while (std::getline(cpu, line))
        if (line.rfind("flags", 0) == 0 && line.find(" fma") != std::string::npos) fma = true;
    if (!fma) return 77;
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 1000000; ++i) {
        const double x = i * 0.001234;
        for (const double r : {std::cos(x), std::sin(x), std::atan(x)}) {
            uint64_t bits;
            std::memcpy(&bits, &r, sizeof bits);
            h = (h ^ bits) * 0x100000001B3ull;
        }
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(h));
    return 0;
}
