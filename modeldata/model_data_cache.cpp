/*
 * Keeps parsed model data by path and hands it back only while the file's time stamp equals the
 * one recorded by store. The stamp comes from a virtual method, so a derived cache decides what
 * counts as a change. One process-wide pointer names the installed cache, and VaCacheModelData
 * does nothing while it is null.
 */
#include "modeldata/model_data_cache.h"

#include "system/file_utils.h"

#include <iostream>

namespace {

// Set by the program that installs a cache; the tracker never does.
VaModelDataCache* g_installedCache = nullptr;

}  // namespace

void VaModelDataCache::entryAdded(const VtStr& /*path*/) {}

const VaModelData* VaModelDataCache::lookup(const VtStr& path)
{
    const auto found = m_entries.find(path);
    if (found == m_entries.end()) return nullptr;
    const std::optional<int64_t> now = fileTimeStamp(path);
    // Tested for equality, not for age, so a file replaced by an older one counts as changed too.
    if (now && *now == found->second.timeStamp) return &found->second.data;
    // A changed or vanished file costs one parse and leaves the cache.
    m_entries.erase(found);
    return nullptr;
}

void VaModelDataCache::store(const VtStr& path, const VaModelData& data, std::ostream& messages)
{
    // Taken before the map is touched: without a stamp no entry is created, and an older one for
    // this path stays until lookup erases it.
    const std::optional<int64_t> stamp = fileTimeStamp(path);
    if (!stamp) {
        messages << "Model " << path << " is not on disk\n";
        return;
    }
    Entry& entry = m_entries[path];
    entry.data = data;
    entry.timeStamp = *stamp;
    entryAdded(path);
}

void VaModelDataCache::clear()
{
    m_entries.clear();
}

std::optional<int64_t> VaDefaultModelDataCache::fileTimeStamp(const VtStr& path) const
{
    const time_t modified = VtFileModificationTime(path, false);
    // A time of 0 stands for "no time stamp", so store refuses the file and lookup drops its
    // entry.
    if (modified == 0) return std::nullopt;
    return static_cast<int64_t>(modified);
}

void VaSetModelDataCache(VaModelDataCache* cache)
{
    g_installedCache = cache;
}

VaModelDataCache* VaInstalledModelDataCache()
{
    return g_installedCache;
}

void VaCacheModelData(const VtStr& path, const VaModelData& data)
{
    if (g_installedCache != nullptr) g_installedCache->store(path, data, std::cerr);
}
