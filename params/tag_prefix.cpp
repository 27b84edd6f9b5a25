/*
 * Cuts a parameter tag at its first slash and reads the number that follows a word in a prefix.
 */
#include "params/tag_prefix.h"

#include "system/system_services.h"
#include "toolkit/str.h"

#include <cstdlib>
#include <cstring>

const char* splitTagPrefix(const char* tag, char* prefix)
{
    const char* slash = std::strchr(tag, '/');
    if (slash == nullptr) return nullptr;
    const long length = slash - tag;
    // A prefix of 255 characters still fits with its terminator; one of 256 ends the run before
    // the copy below.
    if (length >= kTagPrefixSize) {
        const VtStr message = VtStr(kInvalidTagMessage) + tag + ".";
        VtTerminate(message.c_str());
    }
    std::memcpy(prefix, tag, static_cast<size_t>(length));
    prefix[length] = '\0';
    return slash + 1;
}

bool tagPrefixFits(const char* tag)
{
    const char* slash = std::strchr(tag, '/');
    return slash == nullptr || slash - tag < kTagPrefixSize;
}

long numberedPrefix(const char* prefix, const char* word)
{
    const size_t n = std::strlen(word);
    if (std::strncmp(prefix, word, n) != 0) return 0;
    // Text after the digits is ignored: "IMU3x" with the word "IMU" gives 3.
    const long number = std::strtol(prefix + n, nullptr, 10);
    return number > 0 ? number : 0;
}
