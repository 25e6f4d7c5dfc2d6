// One finding of the configuration check and the two ways it is printed:
// "FILE:LINE: error|warning: message" lines as compilers print them, or JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace replay {
namespace check {

enum class Severity { Warning, Error };

struct Finding {
    int line;  // 1-based; 0 when the file as a whole is at fault
    Severity severity;
    std::string category;  // the rule family that found it
    std::string message;
};

class Findings {
  public:
    void error(int line, const std::string& category, const std::string& message) {
        items.push_back(Finding{line, Severity::Error, category, message});
    }
    void warning(int line, const std::string& category, const std::string& message) {
        items.push_back(Finding{line, Severity::Warning, category, message});
    }
    // By line; findings of one line keep the order they were found in.
    void sortByLine();
    const std::vector<Finding>& all() const { return items; }
    bool empty() const { return items.empty(); }

  private:
    std::vector<Finding> items;
};

enum class OutputFormat { Text, Json };

void printFindings(const std::string& file, const std::vector<Finding>& findings, OutputFormat format, FILE* out);

}  // namespace check
}  // namespace replay
