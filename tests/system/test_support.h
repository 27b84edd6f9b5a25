#pragma once

#include "tests/support/status_messages.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Small helpers shared by the system tests.

// The text of a string; "<null>" for a null one, so that null and empty differ in failures.
inline std::string str(const VtStr& s)
{
    return s.isNull() ? std::string("<null>") : std::string(s.c_str());
}

// The texts of a list of strings, in order.
inline std::vector<std::string> strings(const VtDArray<VtStr>& list)
{
    std::vector<std::string> out;
    for (const VtStr& s : list) out.push_back(str(s));
    return out;
}

// Sets or unsets process variables and restores every one of them when destroyed.
class ScopedEnv
{
public:
    ScopedEnv() = default;
    // Sets the variable, or unsets it when value is null.
    ScopedEnv(const char* name, const char* value)
    {
        if (value)
            set(name, value);
        else
            unset(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->hadValue)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

    void set(const char* name, const std::string& value)
    {
        save(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        save(name);
        unsetenv(name);
    }

private:
    struct Saved {
        std::string name;
        bool hadValue;
        std::string value;
    };
    void save(const char* name)
    {
        const char* v = getenv(name);
        m_saved.push_back({name, v != nullptr, v ? v : ""});
    }
    std::vector<Saved> m_saved;
};

// What fn writes to the standard error stream.
template <typename Fn>
std::string stderrOf(Fn fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ends the test program with SIGALRM when it runs longer than the given seconds, so that a
// hanging test cannot stall the run. Register with ::testing::AddGlobalTestEnvironment.
class TestWatchdog : public ::testing::Environment
{
public:
    explicit TestWatchdog(unsigned seconds) : m_seconds(seconds) {}
    void SetUp() override { alarm(m_seconds); }

private:
    unsigned m_seconds;
};

// Catches a signal with a handler that does nothing and without SA_RESTART, so that the
// signal interrupts a blocked system call; the previous disposition comes back when the
// object is destroyed.
class ScopedInterruptingSignal
{
public:
    explicit ScopedInterruptingSignal(int signal) : m_signal(signal)
    {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        m_installed = sigaction(signal, &action, &m_previous) == 0;
    }
    ScopedInterruptingSignal(const ScopedInterruptingSignal&) = delete;
    ScopedInterruptingSignal& operator=(const ScopedInterruptingSignal&) = delete;
    ~ScopedInterruptingSignal()
    {
        if (m_installed) sigaction(m_signal, &m_previous, nullptr);
    }
    bool installed() const { return m_installed; }

private:
    int m_signal;
    struct sigaction m_previous = {};
    bool m_installed = false;
};
