#pragma once

#include "capture/occlusion_map.h"

// The run loop's per-frame occlusion lists, filled from the occlusion map.

// The frame id the run gives a frame: startId + startOffset + frameIndex * frameSkip, or
// startId - startOffset - frameIndex * frameSkip with reversed ids.
int occlusionFrameId(int startId, int startOffset, int frameIndex, int frameSkip, bool reverse);

// Empties every camera's list, then appends the internal marker index of every entry whose
// frame range holds frameId to the list of the entry's camera. Entries without an internal
// marker, for a camera beyond the lists, or for a marker the camera already lists add
// nothing; a full list (1700) takes no more. Allocates nothing.
void fillOcclusionLists(Occlusions& lists, const OcclusionMapEntry* entries, int count, int frameId);
