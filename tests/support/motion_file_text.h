#pragma once

// Reads the text of a motion file (-w) for the tests that run the built mokar: the header
// lines and, per frame number, the values of its record by variable number.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// Per frame number the values of a motion file's records, by variable number (from 1).
using MotionRecords = std::map<int, std::vector<double>>;

struct MotionFile
{
    std::vector<std::string> header;  // the four lines before the first record
    MotionRecords records;
    bool wellFormed = true;           // every record numbers its values 1, 2, ...
};

inline MotionFile parseMotionFile(const std::string& text)
{
    MotionFile file;
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i < 4 && std::getline(in, line); ++i) file.header.push_back(line);
    std::vector<double>* values = nullptr;
    while (std::getline(in, line)) {
        int frame = 0;
        if (std::sscanf(line.c_str(), " Results for field %d", &frame) == 1) {
            values = &file.records[frame];
            if (!std::getline(in, line) || line != "    Value      #   Description")
                file.wellFormed = false;
            continue;
        }
        double value = 0.0;
        int number = 0;
        if (values == nullptr || std::sscanf(line.c_str(), "%lf %d", &value, &number) != 2 ||
            number != static_cast<int>(values->size()) + 1) {
            file.wellFormed = false;
            continue;
        }
        values->push_back(value);
    }
    return file;
}

} // namespace test_support
