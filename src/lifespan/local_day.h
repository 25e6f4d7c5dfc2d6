// A local calendar day as a span of wall-clock seconds, so that a zone or
// offset change is told apart from a change of date: the day is named by the
// instant of its midnight, which another zone puts elsewhere even when the
// date stays the same.
#pragma once

#include <cstdint>

struct LocalDay {
    // [start, end): from the day's first second (its midnight, or the moment a
    // clock change began it) to the next day's.
    int64_t start = 0;
    int64_t end = 0;
    bool known = false;
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31

    bool contains(int64_t t) const { return known && t >= start && t < end; }
    bool sameAs(const LocalDay& other) const { return known == other.known && (!known || start == other.start); }
};

// The local day of a time stamp in the zone in force; unknown when the time
// cannot be converted.
LocalDay localDayOf(int64_t t);

// Follows the local day that a time stamp falls on while zones and offsets may
// change under it. One calendar conversion per call; a full day search only
// when the offset differs from the last one seen.
class LocalDayWatch {
  public:
    // Whether `now` falls on `day` in the zone in force now.
    bool onDay(const LocalDay& day, int64_t now);
    // The day of `now`; its offset becomes the one last seen.
    LocalDay dayOf(int64_t now);

  private:
    long offset = 0;
    bool offsetKnown = false;
};
