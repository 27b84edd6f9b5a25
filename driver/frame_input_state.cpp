/*
 * Gives all callers one shared frame input state, built on first use.
 */
#include "driver/frame_input_state.h"

FrameInputState& frameInputState()
{
    static FrameInputState state;
    return state;
}
