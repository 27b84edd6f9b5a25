#pragma once

#include "toolkit/array.h"

// The body of the controller's marker data reply (client message type 12).

// Fills body with, in order: the marker count n (u16 big-endian), the n marker weights as
// floats in the host's byte order, the problem count p (u16 big-endian), each problem's
// marker count (p x u16 big-endian), the number d of markers whose disabled flag is set
// (u16 big-endian) and their numbers from 1, ascending (d x u16 big-endian). body is sized
// to the message. Every count and number must fit 16 bits.
void packValueMessage(VtDArray<unsigned char>& body, const VtDArray<float>& markerWeights,
                      const VtDArray<int>& problemMarkerCounts,
                      const VtDArray<int>& disabledFlags);
