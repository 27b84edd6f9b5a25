#pragma once

#include "toolkit/array.h"

// Rearranging an indexed collection in place by a map: afterwards position k holds what
// position map[k] held (map[k] -1: a fresh value). Entries must be -1 or distinct; a source
// at or beyond map.count() is read, never written. Used for the problems array and for the
// per-marker tables of the run.

// swap(a, b) exchanges two positions, move(to, from) copies from into to, fresh(k) resets k.
// Cycles among positions below map.count() are closed by swaps, then the positions that
// still point elsewhere are copied, then the new positions are reset.
template <typename Swap, typename Move, typename Fresh>
void applyIndexMap(const VtDArray<int>& map, Swap swap, Move move, Fresh fresh)
{
    const int n = map.count();
    // w[k] is the position whose old content position k still has to receive.
    VtDArray<int> w = map;
    for (int i = 0; i < n; ++i) {
        int b = w[i];
        while (b != -1 && b < n && b != i) {
            const int d = w[b];
            if (d == -1) break;
            swap(b, d);
            w[i] = d;
            w[b] = b;
            b = w[i];
        }
    }
    for (int k = 0; k < n; ++k) {
        if (w[k] != k && w[k] != -1) move(k, w[k]);
    }
    for (int k = 0; k < n; ++k) {
        if (w[k] == -1) fresh(k);
    }
}
