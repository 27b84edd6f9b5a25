#pragma once

#include <ostream>

// Conversions between raw data files (globs at floating-point image positions, any number of
// globs per camera) and glob data files (globs in 1/128 pixel, at most 1700 per camera). Both
// stream frame by frame: one frame is in memory at a time and its buffers serve every frame.

// How a conversion ended. The raw data reader and recorder push their messages on the default
// status, which the caller reports; the conversions' own texts go to their messages stream.
enum class RawConversionEnd
{
    Converted,           // every frame read was written (warnings may be on the default status)
    ReaderError,         // an error is on the default status; frames written before it stay
    CannotCreateOutput,  // the output could not be created ("Couldn't open output file <path>")
    CannotOpenInput,     // the glob data file could not be opened ("Couldn't open <path>")
    BadHeader,           // the glob data header was refused (its error text was written)
};

// Converts the raw data file at rawPath into a glob data file at globPath. The header is the
// block form with the timecode flag set (or, without newHeaderForm, the plain camera count);
// every frame carries a timecode block, hours 255 for a frame without timecode. Globs outside
// 0 <= x, y < 512 are dropped, and a camera keeps its first 1700 globs; both are announced on
// messages, as is every frame id that is a multiple of 100. When the raw data file cannot be
// opened or its header is wrong, nothing is written.
RawConversionEnd convertRawToGlobData(const char* rawPath, const char* globPath,
                                      bool newHeaderForm, std::ostream& messages);

// Converts the glob data file at globPath (the headerless four-camera form when oldHeaderForm;
// 4-byte globs when shortForm, else 10-byte globs) into a binary raw data file at rawPath
// (compressed by its extension). Frames are numbered from 1; with the header's timecode flag
// each frame keeps its timecode (a block with hours 255 gives a frame without timecode). The
// file is read twice: once to count its frames ("Determining frame count", "<n> frames in the
// globs file." on messages), once to convert. A frame that fails to read ends both passes
// after "Error reading glob data file" on messages.
RawConversionEnd convertGlobDataToRaw(const char* globPath, const char* rawPath,
                                      bool oldHeaderForm, bool shortForm,
                                      std::ostream& messages);
