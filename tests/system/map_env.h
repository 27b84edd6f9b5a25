/*
 * Keeps variables in a plain map that tests can fill and inspect directly, while the code under
 * test goes through the VtAbstractEnv interface.
 */
#pragma once

#include "system/environment.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

// In-memory environment, so that code can run against a prepared set of variables.
class MapEnv : public VtAbstractEnv
{
public:
    MapEnv() = default;
    MapEnv(std::initializer_list<std::pair<const std::string, std::string>> values) : vars(values) {}
    char* getValue(const char* name) override
    {
        // Counts unsuccessful lookups too, but not calls to get().
        ++lookups;
        auto it = vars.find(name);
        // A fresh strdup copy, to be released with free; null means unset, whereas an empty value
        // yields "".
        return it == vars.end() ? nullptr : strdup(it->second.c_str());
    }
    void setValue(const char* name, const char* value) override { vars[name] = value; }
    void unsetValue(const char* name) override { vars.erase(name); }
    std::string get(const char* name) const
    {
        auto it = vars.find(name);
        return it == vars.end() ? "<unset>" : it->second;
    }

    std::map<std::string, std::string> vars;
    int lookups = 0;
};
