#include "simulation/contract_team.h"

namespace tarvo {

void ContractTeam::place(const World&, int16_t kind, TeamPlacements& robots) {
    if (module_.posiciona == nullptr) return;
    for (int16_t n = 1; n <= 3; ++n) {
        Placement& p = robots[static_cast<std::size_t>(n - 1)];
        module_.posiciona(n, kind, &p.x, &p.y, &p.heading);
    }
}

void ContractTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    // The module writes through pointers into one triple that persists from
    // call to call; each robot's answer is that triple as its call left it.
    Decision triple = previous;
    for (int16_t n = 1; n <= 3; ++n) {
        if (module_.acaorobo != nullptr)
            module_.acaorobo(n, &world.worldView.slot[0], &triple.action, &triple.speed, &triple.turn);
        answers[static_cast<std::size_t>(n - 1)] = triple;
    }
}

}  // namespace tarvo
