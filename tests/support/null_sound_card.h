#pragma once

// A home directory whose ~/.asoundrc makes ALSA's "default" PCM a device without hardware,
// for tests on machines without a sound card: the null device (capture gives silence,
// playback is dropped), a file device (playback is written raw to a file), or a device that
// cannot open. ALSA reads ~/.asoundrc through HOME when it first loads its configuration;
// a process that loaded it before must free it (snd_config_update_free_global) first.

#include "tests/support/temp_dir.h"

#include <string>

namespace test_support {

enum class SoundCard
{
    Null,
    PlaybackToFile,  // played frames go raw to <home>/played.raw
    Missing,         // a card that does not exist: opening fails
};

// Writes <directory>/.asoundrc for the card and returns the directory (the HOME to use).
inline std::string writeSoundCardHome(const TempDir& directory, SoundCard card)
{
    std::string config;
    switch (card) {
        case SoundCard::Null: config = "pcm.!default {\n  type null\n}\n"; break;
        case SoundCard::PlaybackToFile:
            config = "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                     directory.file("played.raw") + "\"\n  format \"raw\"\n}\n";
            break;
        case SoundCard::Missing: config = "pcm.!default {\n  type hw\n  card 31\n}\n"; break;
    }
    directory.write(".asoundrc", config);
    const std::string file = directory.file(".asoundrc");
    return file.substr(0, file.size() - std::string("/.asoundrc").size());
}

}  // namespace test_support
