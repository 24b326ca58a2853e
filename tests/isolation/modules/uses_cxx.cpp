// A module written in C++ that leans on its run-time: its own libstdc++ and
// libgcc_s (the host links neither), a container, a string and an exception
// thrown and caught in every decision. It plays as the plain modules do and
// prints once a match (through its streams) what it worked out, so that a
// test sees it ran.
#include <iostream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plain.h"

namespace {

std::vector<int> seen;

int checked(int value) {
    if (value % 2 == 0) throw std::runtime_error("even: " + std::to_string(value));
    return value;
}

}  // namespace

extern "C" {

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    int caught = 0;
    try {
        checked(robotNumber + 1);
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()).rfind("even: ", 0) == 0 ? 1 : -1;
    }
    seen.push_back(caught);
    if (seen.size() == 300) {
        std::ostringstream line;
        line << "c++ run-time: " << std::accumulate(seen.begin(), seen.end(), 0) << " of 300 caught";
        std::cout << line.str() << std::endl;
    }
    plainDecide(action, speed);
}
}
