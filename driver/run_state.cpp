/*
 * Keeps one shared RunState, built before main, which callers change by reference.
 */
#include "driver/run_state.h"

namespace {

RunState g_runState;

}  // namespace

RunState& runState()
{
    return g_runState;
}

bool stderrIsTerminal()
{
    return g_runState.stderrIsTerminal;
}
