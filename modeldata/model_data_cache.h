#pragma once

#include "modeldata/model_data.h"
#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>

// Parsed model-data files by path, so that a file read several times is parsed once while
// its modification time stays the same. VaModelData::read consults the installed cache for
// every read with a path (included files too) and VaModelData::writeFile refreshes the
// entry of the file it wrote. Entries hold their own deep copies, with the INCLUDE records
// unresolved. Nothing in the tracker installs a cache.
class VaModelDataCache
{
public:
    virtual ~VaModelDataCache() = default;

    // The file's current modification time; absent when it has none.
    virtual std::optional<int64_t> fileTimeStamp(const VtStr& path) const = 0;
    // Called after an entry was stored; does nothing by default.
    virtual void entryAdded(const VtStr& path);

    // The model data stored for exactly this path while the file's time stamp is the one
    // it had when stored; otherwise the entry (if any) is erased and null returned. The
    // pointer stays valid until the next lookup, store or clear.
    const VaModelData* lookup(const VtStr& path);
    // Stores a copy of data with the file's time stamp, replacing an older entry; a file
    // without a time stamp writes "Model <path> is not on disk" and a newline to messages
    // and stores nothing.
    void store(const VtStr& path, const VaModelData& data, std::ostream& messages);
    // Deletes every entry.
    void clear();
    int entryCount() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry
    {
        VaModelData data;
        int64_t timeStamp = 0;
    };
    std::map<VtStr, Entry> m_entries;
};

// The cache whose time stamps are the files' modification times (plain files only: no
// compressed variant is looked for); a file that cannot be opened for reading has none.
class VaDefaultModelDataCache : public VaModelDataCache
{
public:
    std::optional<int64_t> fileTimeStamp(const VtStr& path) const override;
};

// Installs the process-wide cache (null removes it); the installer keeps ownership.
void VaSetModelDataCache(VaModelDataCache* cache);
// The installed cache; null when none.
VaModelDataCache* VaInstalledModelDataCache();
// With a cache installed, stores data for path, messages going to the standard error
// stream; otherwise nothing.
void VaCacheModelData(const VtStr& path, const VaModelData& data);
