/*
 * Checks that model data is answered from a registered cache while a file's time stamp is
 * unchanged, and parsed again once the stamp differs. VaModelData::readFile and writeFile reach
 * the cache through the global pointer set by VaSetModelDataCache, while some tests call store and
 * lookup on a cache directly. The tests write small files with chosen modification times, so a
 * change of text and a change of time can be tried separately. The last test replaces the disk's
 * time stamps with a table of its own.
 */
#include "modeldata/model_data_cache.h"

#include "modeldata/model_data.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <utime.h>

namespace {

class ModelDataCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
        ASSERT_TRUE(m_dir.ok());
    }
    void TearDown() override
    {
        // The registered caches are locals of the test bodies and are gone by now, so the global
        // pointer has to be reset before another test reads a model.
        VaSetModelDataCache(nullptr);
        VtDefaultStatus.clear();
    }

    // Writes a version-2 file of these entries with the given modification time; returns
    // its path.
    std::string file(const std::string& name, const std::string& entries, time_t modified) const
    {
        const std::string path = m_dir.write(name, "Vyr Graphic Model File\nv2.00\n" + entries);
        // Times are whole seconds set by hand, so whether a file counts as changed does not depend
        // on how fast the test runs.
        struct utimbuf times = {modified, modified};
        // EXPECT is used because the ASSERT macros need a function that returns void.
        EXPECT_EQ(::utime(path.c_str(), &times), 0);
        return path;
    }

    test_support::TempDir m_dir;
};

std::string body(const std::string& name)
{
    return "BODY {\n  NAME: " + name + "\n  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 0\n"
           "    ROTATION: 0 0 0 Z Y X\n  }\n  PARENT_NAME: GLOBAL\n}\n";
}

std::string include(const std::string& path)
{
    return "INCLUDE {\n  FILE_NAME: " + path + "\n  BODY_ID_OFFSET: 0\n}\n";
}

std::vector<std::string> bodyNames(const VaModelData& data)
{
    std::vector<std::string> names;
    for (const VaMDBody* b : data.bodies) names.emplace_back(b->name.c_str());
    return names;
}

std::vector<std::string> readBodies(const std::string& path)
{
    // A fresh object per call means the names returned come from this read alone.
    VaModelData data;
    data.readFile(path.c_str(), true);
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    return bodyNames(data);
}

using Names = std::vector<std::string>;

TEST_F(ModelDataCacheTest, AnUnchangedFileIsCopiedFromTheCacheAndATouchedOneParsedAgain)
{
    VaDefaultModelDataCache cache;
    VaSetModelDataCache(&cache);
    const std::string path = file("model.mdl", body("first"), 1200000000);
    EXPECT_EQ(readBodies(path), Names{"first"});
    ASSERT_EQ(cache.entryCount(), 1);

    // New text under the old time stamp: the cache answers, the text is not parsed.
    file("model.mdl", body("second"), 1200000000);
    EXPECT_EQ(readBodies(path), Names{"first"});

    // A difference of one second is enough to make the entry stale.
    file("model.mdl", body("second"), 1200000001);
    EXPECT_EQ(readBodies(path), Names{"second"});
    EXPECT_EQ(cache.entryCount(), 1) << "the stale entry was replaced";
    const VaModelData* entry = cache.lookup(path.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(bodyNames(*entry), Names{"second"});
}

TEST_F(ModelDataCacheTest, WithoutACacheEveryReadParses)
{
    const std::string path = file("model.mdl", body("first"), 1200000000);
    EXPECT_EQ(readBodies(path), Names{"first"});
    file("model.mdl", body("second"), 1200000000);
    // The time stamp is the same as for the first text, so the new name can only come from parsing
    // again.
    EXPECT_EQ(readBodies(path), Names{"second"});

    testing::internal::CaptureStderr();
    VaModelData data;
    VaCacheModelData(m_dir.file("missing.mdl").c_str(), data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no cache, no note";
}

TEST_F(ModelDataCacheTest, LookupErasesTheEntryOfADeletedFile)
{
    VaDefaultModelDataCache cache;
    const std::string path = file("model.mdl", body("first"), 1200000000);
    VaModelData data;
    data.readFile(path.c_str(), true);
    std::ostringstream messages;
    // This cache is not registered, so the readFile above stored nothing in it and the entry comes
    // from this call.
    cache.store(path.c_str(), data, messages);
    ASSERT_NE(cache.lookup(path.c_str()), nullptr);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(cache.lookup(path.c_str()), nullptr);
    // The count is taken after the lookup because the lookup itself removes the entry; no separate
    // purge is called.
    EXPECT_EQ(cache.entryCount(), 0);
    EXPECT_EQ(messages.str(), "");
}

TEST_F(ModelDataCacheTest, StoringAPathNotOnDiskWritesANoteAndStoresNothing)
{
    VaDefaultModelDataCache cache;
    VaModelData data;
    const std::string missing = m_dir.file("missing.mdl");
    std::ostringstream messages;
    cache.store(missing.c_str(), data, messages);
    EXPECT_EQ(messages.str(), "Model " + missing + " is not on disk\n");
    EXPECT_EQ(cache.entryCount(), 0);

    // VaCacheModelData takes no message stream, so with a cache registered the same note is
    // expected on stderr.
    VaSetModelDataCache(&cache);
    testing::internal::CaptureStderr();
    VaCacheModelData(missing.c_str(), data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Model " + missing + " is not on disk\n");
}

TEST_F(ModelDataCacheTest, EntriesKeepTheirIncludesWhichAreResolvedOnEveryRead)
{
    VaDefaultModelDataCache cache;
    VaSetModelDataCache(&cache);
    const std::string sub = file("sub.mdl", body("arm"), 1200000000);
    const std::string main = file("main.mdl", body("trunk") + include(sub), 1200000000);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(readBodies(main), (Names{"trunk", "arm"}));
    ASSERT_EQ(cache.entryCount(), 2) << "the included file passed through the cache too";
    const VaModelData* entry = cache.lookup(main.c_str());
    ASSERT_NE(entry, nullptr);
    // The entry for the main file holds its own body and the include record, not the included
    // bodies. That is what lets a changed sub file show up while the main entry stays valid.
    EXPECT_EQ(bodyNames(*entry), Names{"trunk"});
    EXPECT_EQ(entry->includes.count(), 1);

    // Only the sub file gets a new time; the main file is still answered from its entry, and "leg"
    // replaces "arm" through the include.
    file("sub.mdl", body("leg"), 1200000005);
    EXPECT_EQ(readBodies(main), (Names{"trunk", "leg"}));
}

// A cache whose time stamps the test sets, recording the paths stored.
class StubCache : public VaModelDataCache
{
public:
    std::optional<int64_t> fileTimeStamp(const VtStr& path) const override
    {
        const auto found = stamps.find(path.c_str());
        // An empty result stands for a file that is not on disk.
        if (found == stamps.end()) return std::nullopt;
        return found->second;
    }
    void entryAdded(const VtStr& path) override { added.emplace_back(path.c_str()); }

    std::map<std::string, int64_t> stamps;
    std::vector<std::string> added;
};

TEST_F(ModelDataCacheTest, WriteFileRefreshesTheEntryOfThePathWritten)
{
    StubCache cache;
    VaSetModelDataCache(&cache);
    const std::string path = m_dir.file("written.mdl");
    // The stub knows no path outside this table, so the stamp must be set before writeFile hands
    // the data to the cache.
    cache.stamps[path] = 7;
    VaModelData data;
    VaMDBody arm;
    arm.name = "arm";
    arm.parentName = "GLOBAL";
    data.addBody(arm);
    data.writeFile(path.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(cache.added, Names{path});
    const VaModelData* entry = cache.lookup(path.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(bodyNames(*entry), Names{"arm"});

    // Paths are compared as given: another text for the same file is another entry.
    EXPECT_EQ(cache.lookup((m_dir.path() + "/./written.mdl").c_str()), nullptr);
    // The entry was stored under stamp 7; with 8 the lookup returns null and drops it.
    cache.stamps[path] = 8;
    EXPECT_EQ(cache.lookup(path.c_str()), nullptr);
    EXPECT_EQ(cache.entryCount(), 0);
}

}  // namespace
