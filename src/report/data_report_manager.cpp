#include "report/data_report_manager.h"

DataReportManager* DataReportManager::getDataReportManagerInstance() {
    static DataReportManager instance;
    return &instance;
}
