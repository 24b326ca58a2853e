// Writes the core's trig tables (see exact_trig.h) as C++ source: every
// entry the C library's result, written as a hexadecimal literal so that
// every bit survives the round trip through the compiler.
//   tarvo_trig_tables_maker OUT.inc
#include <cmath>
#include <cstdio>

#include "simulation/library_trig.h"
#include "simulation/world.h"

namespace {

// Must match exact_trig.h; the static_asserts there check the sizes.
constexpr int kMinHeading = -720;
constexpr int kMaxHeading = 720;
constexpr int kReach = tarvo::kRobotSize + tarvo::kBallSize;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo_trig_tables_maker OUT.inc\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Made by tarvo_trig_tables_maker from this machine's C library. Do not edit.\n");
    std::fprintf(out, "constexpr double kHeadingTable[][2] = {\n");
    for (int h = kMinHeading; h <= kMaxHeading; ++h) {
        const tarvo::HeadingTrig t = tarvo::libraryHeadingTrig(h);
        std::fprintf(out, "    {%a, %a},\n", t.cos, t.sin);
    }
    std::fprintf(out, "};\nconstexpr double kKickTable[][2] = {\n");
    for (int dx = -(kReach - 1); dx <= kReach - 1; ++dx) {
        for (int dy = -(kReach - 1); dy <= kReach - 1; ++dy) {
            if (dx * dx + dy * dy >= kReach * kReach) continue;
            const tarvo::KickTrig t = tarvo::libraryKickTrig(dx, dy);
            // The kick turns back by -a with the same entry: cos(-a) = cos(a)
            // and sin(-a) = -sin(a) must hold to the last bit.
            const tarvo::KickTrig back = tarvo::libraryKickTrigBack(dx, dy);
            if (back.cos != t.cos || back.sin != -t.sin) {
                std::fprintf(stderr,
                             "tarvo_trig_tables_maker: this C library's cos and sin of -a are not "
                             "cos a and -sin a at offset (%d, %d); the kick table cannot hold them\n",
                             dx, dy);
                std::fclose(out);
                std::remove(argv[1]);
                return 1;
            }
            std::fprintf(out, "    {%a, %a},\n", t.cos, t.sin);
        }
    }
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
