#pragma once

// The read callback the glob readers are given in the tracker: it fills the whole request
// or says why it could not.

// Reads count bytes of the descriptor into buffer, calling read() until all have arrived.
// Returns count on success and 0 for a count below 1; otherwise the result of the last
// read(): 0 at the end of input, negative on an error (errno set), also after a partial
// transfer.
int readSocketCallback(int descriptor, void* buffer, int count);
