/*
 * Holds the process's single run state and answers two common questions from it.
 */
#include "driver/run/run_state.h"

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

bool streamLogIsOpen()
{
    return streamLogIsOpen(g_runState.streamWriter);
}
