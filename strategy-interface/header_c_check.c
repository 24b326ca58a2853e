/* Compiles the contract header as plain C: a module written in C must be able
 * to include it. */
#include "tarvo_strategy.h"

int tarvo_header_c_check(void) { return (int)sizeof(BodyView); }
