// The current local day's damage in 576 blocks of 2.5 minutes, handed to the
// lifespan driver: a "tn,<local midnight in ms>" command on its param node names
// the day, then every change of the day is written whole to time_spec_info.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <sys/types.h>

#include "lifespan/day_payload.h"
#include "lifespan/local_day.h"

class TimeBlockAccumulator {
  public:
    // Blocks that had already passed when the day was set up.
    static constexpr double kNoData = -1.0;
    // Days sent earlier that are kept, so that returning to one (a zone changed
    // back) never sends it with less than the driver already holds.
    static constexpr size_t kKeptDays = 3;

    TimeBlockAccumulator();
    ~TimeBlockAccumulator();

    // Names the previous day to the driver and sends it as a day without data.
    void initPrevDay();
    // Sets up today's blocks from the local time now, names today and sends it.
    void initDay();
    // Adds damage to the block of a local time stamp (seconds) of the current
    // day or of a kept one; other days are dropped. The first placement of a
    // sample starts the day of the local time now when that is another day
    // (another date, or the same date under another offset). Always 1.
    int addDataPoint(int64_t timestamp, double value);
    // Starts the day of now if no placement did, then sends every kept day that
    // received damage (its final payload) and the current day, each named first
    // unless it is the day the driver was told last.
    void onDamageChanged();
    void resetBlocksForToday(int64_t timestamp);
    // Block 0..575 of a local time stamp (seconds).
    int getBlockIndex(int64_t timestamp) const;
    void syncToKernel();

    double getBlockValue(int index) const;
    const std::vector<double>& getAllBlocks() const { return current.blocks; }
    int getBlockCount() const { return kTimeBlockCount; }
    // "HH:MM:SS - HH:MM:SS", or "Invalid index".
    std::string getBlockTimeRange(int index) const;
    // The same text without an instance: "HH:MM:SS - HH:MM:SS".
    static std::string blockTimeRange(int index);

    bool isAvailable() const { return available; }
    int getDay() const { return current.span.day; }
    int getMonth() const { return current.span.month; }
    int getYear() const { return current.span.year; }

  private:
    struct Day {
        LocalDay span;
        // A day of 24 hours without a clock change: block numbers need no
        // calendar conversion.
        bool plain = false;
        // Damage was added since the day was last sent.
        bool changed = false;
        std::vector<double> blocks;
    };

    // Writes "tn," and the time stamp to the param node: bytes written or -1.
    static int writeDayCommand(int64_t midnightMs, char* text, size_t textSize);
    // Writes one whole payload to time_spec_info, either `payload` or the one
    // encoded from `blocks`, and logs the outcome as the operation `func` it serves.
    static void writeDayPayload(const DayPayload* payload, const std::vector<double>* blocks, const char* func);
    static ssize_t sendDay(int fd, const DayPayload* payload, const std::vector<double>* blocks);
    // Block of a time stamp within `day`; false when it is not of that day.
    static bool blockOfDay(const Day& day, int64_t timestamp, int& index);
    static bool isPlainDay(const LocalDay& span);
    // Makes the day of `now` current when it is not: the current day is kept
    // and the new one is a kept day again or set up anew.
    void followDay(int64_t now);
    // Names a day to the driver unless it was named last; logs as `func`.
    void nameDay(const LocalDay& span, bool newDay);
    // The local midnight of a time stamp's day, for a "tn," command.
    static int64_t midnightMs(int64_t timestamp);

    bool available = false;
    Day current;
    std::vector<Day> kept;
    // Block storage of no day, reserved at construction.
    std::vector<std::vector<double>> pool;
    LocalDayWatch watch;
    // The day checked for the placements of this sample.
    bool dayChecked = false;
    // The start of the day the driver was told last.
    bool namedAny = false;
    int64_t namedStart = 0;
};
