// One data report: the status name that triggers it, the node it writes and
// the values it sends, in configuration order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report/single_report_data.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class ReportData {
  public:
    // Parses one "reportN" element. The report is enabled when its name and
    // its node path were found; a bad value element ends the value list there.
    explicit ReportData(tinyxml2::XMLElement* report);

    // Writes "param:<title>" to the node once per value; any failed write
    // disables the report (it then gets no listener).
    void Init();
    // Writes "data:v0,v1,..." with the sensors' current values. Does not look
    // at mEnabled; a failed write is retried on the next trigger.
    void report();
    // The data line as report() would write it now.
    std::string buildDataLine() const;

    bool isEnabled() const { return mEnabled; }
    const std::string& getName() const { return mName; }
    const std::string& getPath() const { return mPath; }
    const std::vector<std::unique_ptr<SingleReportData>>& getSingleReports() const { return mSingleReports; }

  private:
    std::vector<std::unique_ptr<SingleReportData>> mSingleReports;
    std::string mName;
    std::string mPath;
    bool mEnabled = false;
};
