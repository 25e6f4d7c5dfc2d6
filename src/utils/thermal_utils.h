// Free helpers every subsystem uses to reach the platform: files, thermal zones,
// properties, clocks and calendar, sleeping, vector rendering. Stateless.
// Local time = wall clock; boot time = CLOCK_BOOTTIME (every interval).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

int64_t get_local_time_s();
int64_t get_local_time_ms();
int64_t get_boot_time_s();
// get_local_time_s() and get_boot_time_s() of one moment, in one clock call.
void get_local_and_boot_time_s(int64_t& local, int64_t& boot);
uint64_t get_boot_time_ms();
int64_t get_boot_running_time_s();
int64_t get_boot_running_time_ms();

struct tm toLocalTm(long long ms);
int getDayFromTimeStampSecond(long long s);
int getMonthFromTimeStampSecond(long long s);
int getYearFromTimeStampSecond(long long s);
// First second of the local calendar day of a second time stamp: its midnight,
// or where a clock change skipped midnight, the moment the day began.
int64_t getDayZeroPointSecond(int64_t s);
// Today's local midnight (as above) in milliseconds; the same all day long.
uint64_t getTodayZeroPointMilliSecond();
// Different local calendar dates / different local clock hours (date included).
bool is_data_changed(unsigned long long prev, unsigned long long curr);
bool is_hour_changed(unsigned long long prev, unsigned long long curr);

void millisleep(unsigned ms);

// Reads the first line of a text file into buf, terminated, its newline kept
// when it fits. Returns the characters read; -errno when the file cannot be
// opened or read; 0 at a plain end of file, with buf untouched.
int read_line_from_file(const char* path, char* buf, unsigned size);
// N of the zone "thermal_zone"N whose type is `type`, or -1. Leaves the
// working directory alone, so any thread may call it.
int findThermalZoneByName(const char* type);
// Reads a decimal int from the start of an open descriptor (one positioned
// read, so every call sees fresh content); saturates at the int range.
bool readNodeToInt(int fd, int& value);
std::string getProperty(const char* name, int& length);

template <typename T>
std::string dumpVector(const std::vector<T>& values);
template <>
std::string dumpVector<double>(const std::vector<double>& values);
template <>
std::string dumpVector<int>(const std::vector<int>& values);
