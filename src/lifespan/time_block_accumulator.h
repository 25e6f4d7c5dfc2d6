// The current local day's damage in 576 blocks of 2.5 minutes, handed to the
// lifespan driver: a "tn,<local midnight in ms>" command on its param node names
// the day, then every change of the day is written whole to time_spec_info.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lifespan/day_payload.h"

class TimeBlockAccumulator {
  public:
    // Blocks that had already passed when the day was set up.
    static constexpr double kNoData = -1.0;

    TimeBlockAccumulator();
    ~TimeBlockAccumulator();

    // Names the previous day to the driver and sends it as a day without data.
    void initPrevDay();
    // Sets up today's blocks from the local time now, names today and sends it.
    void initDay();
    // Adds damage to the block of a local time stamp (seconds) when it falls on
    // the blocks' date; other dates are dropped. Always 1.
    int addDataPoint(int64_t timestamp, double value);
    // Starts a new day when the local date has changed, then sends the blocks.
    void onDamageChanged();
    void resetBlocksForToday(int64_t timestamp);
    // Block 0..575 of a local time stamp (seconds).
    int getBlockIndex(int64_t timestamp) const;
    void syncToKernel();

    double getBlockValue(int index) const;
    const std::vector<double>& getAllBlocks() const { return blocks; }
    int getBlockCount() const { return kTimeBlockCount; }
    // "HH:MM:SS - HH:MM:SS", or "Invalid index".
    std::string getBlockTimeRange(int index) const;
    // The same text without an instance: "HH:MM:SS - HH:MM:SS".
    static std::string blockTimeRange(int index);

    bool isAvailable() const { return available; }
    int getDay() const { return day; }
    int getMonth() const { return month; }
    int getYear() const { return year; }

  private:
    // Writes "tn," and the time stamp to the param node: bytes written or -1.
    static int writeDayCommand(int64_t midnightMs, char* text, size_t textSize);
    // Writes one whole payload to time_spec_info, either `payload` or the one
    // encoded from `blocks`, and logs the outcome as the operation `func` it serves.
    static void writeDayPayload(const DayPayload* payload, const std::vector<double>* blocks, const char* func);
    static ssize_t sendDay(int fd, const DayPayload* payload, const std::vector<double>* blocks);
    // Whether a local time stamp falls on the blocks' date; its block in `index`.
    bool blockOfDay(int64_t timestamp, int& index) const;
    void findDayBounds(int64_t timestamp);
    // Drops the cached bounds when the local UTC offset now is not theirs (the
    // zone changed). The placements of one sample and its onDamageChanged() are
    // checked once, at the first of them.
    void checkOffset(int64_t now);
    // The local midnight of a time stamp's day, for a "tn," command.
    static int64_t midnightMs(int64_t timestamp);

    bool available = false;
    std::vector<double> blocks;
    int day = 0;
    int month = 0;
    int year = 0;
    // [dayStart, dayEnd) in seconds when the blocks' date is a plain 24-hour day
    // (no clock change) in the zone in force: block numbers then need no
    // calendar conversion, as long as that zone's offset stays boundsOffset.
    bool plainDay = false;
    int64_t dayStart = 0;
    int64_t dayEnd = 0;
    long boundsOffset = 0;
    bool offsetChecked = false;
    // The offset changed under plain-day bounds; they are found again in the new zone.
    bool boundsStale = false;
};
