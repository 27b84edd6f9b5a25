/*
 * Checks how a chain of open files refuses includes that would loop or nest too deep. A chain
 * starts through begin or a first enter, grows with further enters, and shrinks when a
 * VtIncludeScope ends. Refusals come back as false plus a text in the shared VtDefaultStatus, so
 * the first three tests clear that status before each chain they build. Real files in a TempDir
 * back the paths, because links and missing files are part of what is compared.
 */
#include "system/include_chain.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_support::TempDir;

TEST(IncludeChain, RefusesAFileOpenUpTheChainUnderAnyOfItsNames)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string top = dir.write("top.txt", "top");
    const std::string middle = dir.write("middle.txt", "middle");
    const std::string linked = dir.file("linked.txt");
    const std::string symlinked = dir.file("symlinked.txt");
    // A hard link to the first file and a symbolic link to the second: comparing path texts would
    // miss both, so a refusal has to rest on which file a name leads to.
    ASSERT_EQ(::link(top.c_str(), linked.c_str()), 0);
    ASSERT_EQ(::symlink(middle.c_str(), symlinked.c_str()), 0);
    VtDefaultStatus.clear();

    VtIncludeChain chain("Point pattern");
    chain.begin(top.c_str());
    VtIncludeScope scope(chain, middle.c_str());
    ASSERT_TRUE(scope.entered());
    EXPECT_EQ(chain.depth(), 2);
    for (const std::string& alias : {top, linked, middle, symlinked}) {
        EXPECT_FALSE(chain.enter(alias.c_str())) << alias;
        // Comparing the whole list works in a loop because taking the texts also empties the
        // status. The message quotes the name as passed in, not the name the file was opened
        // under.
        EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Point pattern file '" + alias + "' includes itself."});
        EXPECT_EQ(chain.depth(), 2) << "a refused file is not added";
    }
    // A file that has been read is no longer up the chain: its sibling may include it again.
    const std::string sibling = dir.write("sibling.txt", "sibling");
    {
        // The inner block matters: the scope's end takes the file off the chain, and without that
        // the enter below would be refused.
        VtIncludeScope first(chain, sibling.c_str());
        ASSERT_TRUE(first.entered());
    }
    EXPECT_TRUE(chain.enter(sibling.c_str()));
    EXPECT_TRUE(statusTexts().empty());
}

TEST(IncludeChain, AllowsExactlyTheMaximumNestingBelowTheFileReadFirst)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case
    {
        const char* name;
        int maxDepth;
        bool startedWithBegin;
    };
    const Case cases[] = {
        {"default depth, first file through begin", VtIncludeChain::kDefaultMaxDepth, true},
        {"default depth, first file through enter", VtIncludeChain::kDefaultMaxDepth, false},
        {"a depth of two", 2, true},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VtIncludeChain chain("Limits", c.maxDepth);
        const std::string first = dir.write("first", "");
        if (c.startedWithBegin)
            chain.begin(first.c_str());
        else
            ASSERT_TRUE(chain.enter(first.c_str())) << c.name;
        // The first file does not count as a level. With a maximum of 2, level1 and level2 are
        // accepted, too_deep is refused, and the depth stays at 3.
        for (int level = 1; level <= c.maxDepth; ++level) {
            const std::string path = dir.write("level" + std::to_string(level), "");
            ASSERT_TRUE(chain.enter(path.c_str())) << c.name << ", level " << level;
        }
        const std::string tooDeep = dir.write("too_deep", "");
        EXPECT_FALSE(chain.enter(tooDeep.c_str())) << c.name;
        EXPECT_EQ(takeStatusTexts(),
                  std::vector<std::string>{"Limits includes are nested deeper than " + std::to_string(c.maxDepth) +
                                           " levels."})
            << c.name;
        EXPECT_EQ(chain.depth(), c.maxDepth + 1) << c.name;
    }
}

TEST(IncludeChain, KnowsACompressedFileByItsPlainNameOnlyWhenAskedTo)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string gz = dir.write("pattern.gz", "");
    const std::string z = dir.write("other.Z", "");
    struct Case
    {
        const char* name;
        std::string open;
        std::string named;
        VtIncludeChain::Names names;
        bool refused;
    };
    // The same pair of names, pattern.gz open and pattern requested, appears with both settings,
    // so the difference in outcome comes from the Names argument alone.
    const Case cases[] = {
        {".gz variant", gz, dir.file("pattern"), VtIncludeChain::Names::WithCompressedVariants, true},
        {".Z variant", z, dir.file("other"), VtIncludeChain::Names::WithCompressedVariants, true},
        {"names as given", gz, dir.file("pattern"), VtIncludeChain::Names::AsGiven, false},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VtIncludeChain chain("Mapping", VtIncludeChain::kDefaultMaxDepth, c.names);
        chain.begin(c.open.c_str());
        EXPECT_EQ(chain.enter(c.named.c_str()), !c.refused) << c.name;
        EXPECT_EQ(countStatusText("Mapping file '" + c.named + "' includes itself."), c.refused ? 1 : 0) << c.name;
    }
}

TEST(IncludeChain, StreamsAndMissingFilesNeverMatchEachOther)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    VtIncludeChain chain("Body definition");
    chain.begin(VtStr());
    const std::string missing = dir.file("missing");
    EXPECT_TRUE(chain.enter(missing.c_str()));
    EXPECT_TRUE(chain.enter(missing.c_str()));
    EXPECT_TRUE(chain.enter(VtStr()));
    // One entry from begin and three from enter: entries without an existing file still count
    // towards the depth, even when the same missing name is entered twice.
    EXPECT_EQ(chain.depth(), 4);
    EXPECT_TRUE(statusTexts().empty());
}

}  // namespace
