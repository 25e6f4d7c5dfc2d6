// How the daemon's readers take numbers written in the configuration (their
// own conversions, from config/config_readers.h), and why a text is not the
// plain number its author probably meant.
#pragma once

#include <string>
#include <vector>

namespace replay {
namespace check {

struct NumberReading {
    bool read = false;    // the daemon's reader accepts the text
    double value = 0;     // what it takes when it does
    std::string problem;  // empty when the text is a plain number as written
};

// A whole decimal number filling the whole text (attributes such as
// "tolerance", the text of "interval"). An empty attribute reads as 0.
NumberReading readWhole(const std::string& text);

struct ListReading {
    bool read = false;                  // the list reader accepts the text
    std::vector<double> values;         // the entries the daemon takes
    std::vector<std::string> problems;  // one text per doubtful entry
    bool trailingComma = false;
    size_t ignored = 0;  // entries past the 64 the reader takes
};

// Comma-separated whole numbers; each entry ends where its number ends.
ListReading readIntList(const std::string& text);
// Comma-separated real numbers, the same way.
ListReading readRealList(const std::string& text);
// Comma-separated names, taken as written.
std::vector<std::string> splitNames(const std::string& text, bool& trailingComma);

bool hasOuterBlank(const std::string& text);
std::string quoted(const std::string& text);
// "12" for 12.0, "0.5" for 0.5.
std::string shortNumber(double value);

}  // namespace check
}  // namespace replay
