// The two bound strategy modules as the core sees them: four entry points.
#pragma once

#include "tarvo_strategy.h"

namespace tarvo {

struct StrategyModule {
    TarvoPosicionaFn posiciona = nullptr;
    TarvoAcaoroboFn acaorobo = nullptr;
};

struct Teams {
    StrategyModule team1;  // plays bodies +1..+3
    StrategyModule team2;  // plays bodies -1..-3
};

}  // namespace tarvo
