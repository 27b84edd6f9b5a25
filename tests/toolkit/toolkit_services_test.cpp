/*
 * Checks the table of service callbacks that VtSetToolkitServices installs and the VtToolkit
 * functions call through. One test empties a single entry of the system's table at a time and
 * expects the matching call to end the process with a message naming that entry. The other
 * installs stubs and checks that arguments, results and status messages pass through them. The
 * installed table is shared state, so each test installs its own before it calls.
 */
#include "toolkit/toolkit_services.h"

#include "system/system_services.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolkitServicesDeathTest, EveryEmptyEntryStopsNamingItself)
{
    // Every entry filled but the one under test, which is then called.
    struct Case
    {
        const char* entry;
        void (*empty)(VtToolkitServices&);
        void (*call)();
    };
    const Case cases[] = {
        {"checkReadable", [](VtToolkitServices& s) { s.checkReadable = nullptr; },
         [] { VtToolkitCheckReadable("x", VtDefaultStatus); }},
        {"checkWritable", [](VtToolkitServices& s) { s.checkWritable = nullptr; },
         [] { VtToolkitCheckWritable("x", VtDefaultStatus); }},
        {"abbreviateDataPath", [](VtToolkitServices& s) { s.abbreviateDataPath = nullptr; },
         [] { VtToolkitAbbreviateDataPath("x"); }},
    };
    for (const Case& c : cases) {
        // Anchored at both ends, so extra output around the message fails the match too.
        const std::string expected = std::string("^Missing toolkit service: ") + c.entry + "\\.\n$";
        // The statement runs in a child process, so the table with the empty entry is never
        // installed in this one.
        EXPECT_DEATH(
            {
                VtToolkitServices services = VtSystemToolkitServices();
                c.empty(services);
                VtSetToolkitServices(services);
                c.call();
            },
            expected)
            << c.entry;
    }
}

TEST(ToolkitServicesTest, CallsGoToTheFilledEntries)
{
    VtToolkitServices services;
    services.checkReadable = [](const VtStr& path, VtStatus&) { return path == "readable"; };
    services.checkWritable = [](const VtStr&, VtStatus& status) {
        status.error("stub");
        return false;
    };
    services.abbreviateDataPath = [](const VtStr& path) { return VtStr("$D/") + path; };
    VtSetToolkitServices(services);
    VtStatus status;
    EXPECT_TRUE(VtToolkitCheckReadable("readable", status));
    EXPECT_FALSE(VtToolkitCheckReadable("other", status));
    EXPECT_FALSE(VtToolkitCheckWritable("x", status));
    EXPECT_TRUE(status.hasMessages());
    EXPECT_STREQ(VtToolkitAbbreviateDataPath("a").c_str(), "$D/a");
    // Replaces the stubs with a default table so that they do not stay installed for later tests.
    VtSetToolkitServices(VtToolkitServices{});
}

} // namespace
