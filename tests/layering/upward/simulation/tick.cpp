// The core reaching up into the runner: the check must refuse this.
#include "runner/match_play.h"
