#pragma once

// Fills the analysis library's remote value services with the client link's TCP value
// channel reader (connect, count, read, close). Called once by the program at start-up;
// calling it again does no harm.
void installRemoteChannelServices();
