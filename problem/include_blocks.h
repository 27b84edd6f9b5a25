#pragma once

#include "toolkit/function.h"
#include "toolkit/str.h"

#include <istream>

// The INCLUDE sections that end the problem and body definition files, in tag syntax: each
// an INCLUDE block holding FILE_NAME, an optional BODY_NAME_SUFFIX and the format's own keys.

// How a format's own key of a block was taken.
enum class VhIncludeKey { Taken, Unknown, Failed };

// Reads the INCLUDE sections up to the end of the input (a last one without a line feed
// included), giving each block's text and key as written to readBlock, which returns false
// with its messages pushed. Another key gives "Unexpected key word "<key>".". False at the
// first failure.
bool readIncludeSections(std::istream& in, VtFunctionRef<bool(const VtStr& text, const VtStr& key)> readBlock);

// Reads one block's text: FILE_NAME (with $NAME references expanded) into fileName,
// BODY_NAME_SUFFIX into suffix, any other key through otherKey (which pushes its own message
// when it answers Failed; Unknown gives "Unexpected key word "<key>"."). A block without
// FILE_NAME gives "No FILE_NAME specified.". False on failure, with "Unable to read <blockKey>
// section." last.
bool readIncludeBlock(const VtStr& text, const VtStr& blockKey, VtStr& fileName, VtStr& suffix,
                      VtFunctionRef<VhIncludeKey(const VtStr& key, const VtStr& value)> otherKey);
