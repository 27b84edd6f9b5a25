#pragma once

#include "toolkit/str.h"

#include <sys/types.h>
#include <vector>

// The chain of files a reader has open through INCLUDE blocks, shared by the definition,
// limits and point pattern readers. A file is known by its device and inode, so one file
// reached under two names is still the same file.
class VhIncludeGuard
{
public:
    // Deepest nesting of included files below the file read first.
    static constexpr int kMaxDepth = 16;

    // kind names the format in messages ("Problem definition", "Point pattern", ...).
    explicit VhIncludeGuard(const char* kind) : m_kind(kind) {}

    // Starts the chain with the file (or, for a null path, the stream) read first.
    void begin(const VtStr& path);
    // Before an included file is read: adds it to the chain and returns true, or returns
    // false with "<kind> file '<path>' includes itself." (the file is open up the chain) or
    // "<kind> includes are nested deeper than 16 levels." on the default status.
    bool enter(const VtStr& path);
    // The file added last has been read.
    void leave();
    // Files in the chain, the one read first included.
    int depth() const { return static_cast<int>(m_files.size()); }

private:
    struct FileId
    {
        bool known = false;  // false for a stream or a file that cannot be found
        dev_t device = 0;
        ino_t inode = 0;
    };
    static FileId identify(const VtStr& path);

    const char* m_kind;
    std::vector<FileId> m_files;
};

// Adds a file to a guard's chain for the lifetime of the scope, when the guard allows it.
class VhIncludeScope
{
public:
    VhIncludeScope(VhIncludeGuard& guard, const VtStr& path)
        : m_guard(guard), m_entered(guard.enter(path)) {}
    ~VhIncludeScope()
    {
        if (m_entered) m_guard.leave();
    }
    VhIncludeScope(const VhIncludeScope&) = delete;
    VhIncludeScope& operator=(const VhIncludeScope&) = delete;

    // False when the guard refused the file (its message is on the default status).
    bool entered() const { return m_entered; }

private:
    VhIncludeGuard& m_guard;
    bool m_entered;
};
