#pragma once

#include "toolkit/str.h"

#include <sys/types.h>
#include <vector>

// The chain of files a reader has open through its include sections, outermost first,
// shared by every format that includes files of its own kind. A file is known by its device
// and inode, so one file reached under two names is still the same file, and a chain that
// leads back into itself is refused instead of recursing without end.
class VtIncludeChain
{
public:
    // Deepest nesting of included files below the file read first, unless a format says
    // otherwise.
    static constexpr int kDefaultMaxDepth = 16;

    // How a reader opens a named file, and so which file a name stands for.
    enum class Names
    {
        AsGiven,                 // the path itself
        WithCompressedVariants,  // the path, else its ".gz", else its ".Z" variant
    };

    // kind names the format in messages ("Problem definition", "Mapping", ...) and must
    // outlive the chain; maxDepth bounds the nesting below the file read first.
    explicit VtIncludeChain(const char* kind, int maxDepth = kDefaultMaxDepth,
                            Names names = Names::WithCompressedVariants)
        : m_kind(kind), m_maxDepth(maxDepth), m_names(names) {}

    // Starts the chain anew with the file (or, for a null path, the stream) read first,
    // without checking it.
    void begin(const VtStr& path);
    // Before a file is read: adds it to the chain and returns true, or returns false with
    // "<kind> file '<path>' includes itself." (the file is open up the chain) or "<kind>
    // includes are nested deeper than <maxDepth> levels." on the default status. A path
    // that cannot be looked at is added as unknown (opening it then fails).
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
    FileId identify(const VtStr& path) const;

    const char* m_kind;
    int m_maxDepth;
    Names m_names;
    std::vector<FileId> m_files;
};

// Adds a file to a chain for the lifetime of the scope, when the chain allows it.
class VtIncludeScope
{
public:
    VtIncludeScope(VtIncludeChain& chain, const VtStr& path)
        : m_chain(chain), m_entered(chain.enter(path)) {}
    ~VtIncludeScope()
    {
        if (m_entered) m_chain.leave();
    }
    VtIncludeScope(const VtIncludeScope&) = delete;
    VtIncludeScope& operator=(const VtIncludeScope&) = delete;

    // False when the chain refused the file (its message is on the default status).
    bool entered() const { return m_entered; }

private:
    VtIncludeChain& m_chain;
    bool m_entered;
};
