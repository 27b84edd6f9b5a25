#pragma once

#include "toolkit/str.h"

#include <sys/types.h>
#include <vector>

// The files a reader has open through INCLUDE sections, outermost first. A file is known by
// its device and inode (of the path, or of its ".gz" or ".Z" variant that the compressed
// stream opens), so one file reached under two names is still the same file and an include
// chain that leads back into itself is refused instead of recursing without end.
class VaIncludeChain
{
public:
    // kind names the format in messages ("Mapping", "Model-data"); maxDepth bounds the
    // nesting below the file read first.
    VaIncludeChain(const char* kind, int maxDepth) : m_kind(kind), m_maxDepth(maxDepth) {}

    // Before a file is read: adds it and returns true, or returns false with "<kind> file
    // '<path>' includes itself." (the file is open up the chain) or "<kind> includes are
    // nested deeper than <maxDepth> levels." on the default status. A path that cannot be
    // looked at is added as unknown (its opening then fails).
    bool enter(const VtStr& path);
    // The file added last has been read.
    void leave();

private:
    struct FileId
    {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    const char* m_kind;
    int m_maxDepth;
    std::vector<FileId> m_files;
};

// Adds a file to a chain for the lifetime of the scope, when the chain allows it.
class VaIncludeScope
{
public:
    VaIncludeScope(VaIncludeChain& chain, const VtStr& path)
        : m_chain(chain), m_entered(chain.enter(path)) {}
    ~VaIncludeScope()
    {
        if (m_entered) m_chain.leave();
    }
    VaIncludeScope(const VaIncludeScope&) = delete;
    VaIncludeScope& operator=(const VaIncludeScope&) = delete;

    // False when the chain refused the file (its message is on the default status).
    bool entered() const { return m_entered; }

private:
    VaIncludeChain& m_chain;
    bool m_entered;
};
