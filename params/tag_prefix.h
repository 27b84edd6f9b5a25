#pragma once

// The prefix syntax of problem parameter tags: "PROBLEM2/IMU1/NAME" is split at its first
// '/' into the prefix "PROBLEM2" and the rest "IMU1/NAME". Numbered prefixes count from 1.

// Size of a prefix buffer, terminator included.
constexpr int kTagPrefixSize = 256;

// Without a '/' returns null. Otherwise copies the characters before the first '/' into
// prefix (kTagPrefixSize bytes, terminated) and returns the text after that '/' (inside
// tag). A prefix of kTagPrefixSize or more characters ends the run with
// "Invalid tag specified: <tag>.".
const char* splitTagPrefix(const char* tag, char* prefix);

// True when the tag has no '/' or a prefix shorter than kTagPrefixSize characters.
bool tagPrefixFits(const char* tag);

// The number n > 0 that follows word at the start of prefix (strtol), or 0 when prefix does
// not begin with word or no positive number follows.
long numberedPrefix(const char* prefix, const char* word);

// Start of the message for a tag whose prefix or number is out of range: the text, then the
// tag and ".".
constexpr const char* kInvalidTagMessage = "Invalid tag specified: ";
