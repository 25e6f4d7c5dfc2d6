/*
 * Keeps one value's configuration strings beside a sensor pointer it never deletes, and asks the
 * sensor anew on each call, so no reading is cached here.
 */
#include "report/single_report_data.h"

#include <utility>

#include "sensor/virtual_sensor.h"

SingleReportData::SingleReportData(std::string title, std::string virtualSensorName, std::string inputType,
                                   std::string writeType, VirtualSensor* sensor)
    : mTitle(std::move(title)),
      mVirtualSensorName(std::move(virtualSensorName)),
      mInputType(std::move(inputType)),
      mWriteType(std::move(writeType)),
      mSensor(sensor) {}

int SingleReportData::getValue() const { return mSensor != nullptr ? mSensor->getValue() : 0; }
