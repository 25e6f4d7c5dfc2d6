// Data reports: at start-up each report announces its value titles to its
// node; afterwards every publication of its status writes one data line, on
// the light task thread. Also sends the boot-record start ("2") and stop ("3")
// commands to the kernel lifespan driver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report/report_data.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class DataReportManager {
  public:
    // Built from the loaded configuration document.
    static DataReportManager* getDataReportManagerInstance();

    // Reads the "data_report" child of the given root; null or missing leaves no reports.
    explicit DataReportManager(tinyxml2::XMLElement* root);
    ~DataReportManager();
    DataReportManager(const DataReportManager&) = delete;
    DataReportManager& operator=(const DataReportManager&) = delete;

    // Starts the boot record, writes the titles and subscribes the reports that are still enabled.
    void FirstStageInit();
    // Ends the boot record.
    void SecondStageInit();
    // Runs every enabled report configured with this status name, in configuration order.
    void notityStatusChange(const std::string& statusName, int value);

    const std::vector<std::unique_ptr<ReportData>>& getReports() const { return mReports; }

  private:
    std::vector<std::unique_ptr<ReportData>> mReports;
};

// Light-thread task callback: strings[0] is the status name, ints[0] its value.
void notifyDataReportManager(std::vector<int>& ints, std::vector<double>& doubles, std::vector<std::string>& strings,
                             void* extra);
