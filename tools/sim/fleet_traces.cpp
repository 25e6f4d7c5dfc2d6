/*
 * Generates per-device temperature traces by running the thermal model straight against a
 * simulated usage day. writeFleet draws all devices up front on one thread, then lets workers
 * claim them by index and call writeDeviceTrace, which keeps its model, generators and output file
 * local. Each device carries its own seed, so what a trace holds does not depend on the number of
 * jobs or on which thread wrote it. The manifest is written after the workers have joined, and
 * only when none of them failed.
 */
#include "tools/sim/fleet_traces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/file_io.h"
#include "tools/sim/sim_device.h"
#include "tools/sim/thermal_model.h"
#include "tools/sim/usage_day.h"

#ifdef QUON_HAVE_ZLIB
#include <zlib.h>
#endif

namespace sim {
namespace {

// Passive trip points once the daemon has released the boot values, and the
// kernel's step_wise throttling against them (as SimDevice does).
constexpr int kTripMilli[kZoneCount] = {85000, 85000, 85000, 85000, 95000, 80000, 50000, 200000};
// Each cooling state takes 0.07 off the factor passed to the model, so the deepest state, 10,
// leaves 1 - 0.7 = 0.3.
constexpr double kThrottleStep = 0.07;
constexpr int kCoolingMaxState = 10;
constexpr int64_t kThrottleEveryMs = 500;
// Cooling backs off only more than 2 °C below the trip: with a trip at 85000, readings from 83000
// to 85000 leave the state as it is, which stops it flipping at every check.
constexpr int kHysteresisMilli = 2000;

const char* const kZones[] = {"Europe/Berlin", "Europe/London", "America/New_York", "America/Sao_Paulo",
                              "Asia/Shanghai", "Asia/Kolkata",  "Asia/Tokyo",       "Australia/Sydney"};

// A file written through stdio or zlib, with a large buffer either way.
class TraceOut {
  public:
    // After a successful open exactly one of gz and file is set; write and close choose their path
    // by which one is non-null.
    bool open(const std::string& path, bool gzip) {
#ifdef QUON_HAVE_ZLIB
        if (gzip) {
            gz = gzopen(path.c_str(), "wb1");
            // zlib accepts a new buffer size only before the first write, so this directly follows
            // the open; 1 << 18 is 256 KiB.
            if (gz != nullptr) gzbuffer(gz, 1 << 18);
            return gz != nullptr;
        }
#else
        if (gzip) return false;
#endif
        file = fopen(path.c_str(), "we");
        return file != nullptr;
    }
    bool write(const char* data, size_t size) {
#ifdef QUON_HAVE_ZLIB
        if (gz != nullptr) return gzwrite(gz, data, static_cast<unsigned>(size)) == static_cast<int>(size);
#endif
        return fwrite(data, 1, size, file) == size;
    }
    // Buffered data may reach the disk only here, so a full disk can first show as a failed close.
    // Clearing both handles makes the destructor's second call harmless.
    bool close() {
        bool ok = true;
#ifdef QUON_HAVE_ZLIB
        if (gz != nullptr) ok = gzclose(gz) == Z_OK;
        gz = nullptr;
#endif
        if (file != nullptr) ok = fclose(file) == 0;
        file = nullptr;
        return ok;
    }
    ~TraceOut() { close(); }

  private:
    FILE* file = nullptr;
#ifdef QUON_HAVE_ZLIB
    gzFile gz = nullptr;
#endif
};

// Writes v in decimal at p without a terminating zero and returns the position after it. The
// caller provides the room, up to 20 characters for an int64_t.
char* appendInt(char* p, int64_t v) {
    char digits[24];
    int n = 0;
    // Negating INT64_MIN would overflow, so 1 is added before the negation and again afterwards as
    // unsigned: -5 gives 4 + 1 = 5.
    uint64_t m = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    // The do-while lets 0 produce one digit. Digits come out lowest first and are copied in
    // reverse below.
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0) *p++ = '-';
    while (n > 0) *p++ = digits[--n];
    return p;
}

std::string dateText(int daysAfter) {
    // Fleets start on Monday 2026-03-02 or one of the six days after it.
    static const char* const kDates[] = {"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05",
                                         "2026-03-06", "2026-03-07", "2026-03-08"};
    return std::string(kDates[daysAfter % 7]) + "T00:00:00";
}

}  // namespace

bool fleetCanGzip() {
#ifdef QUON_HAVE_ZLIB
    return true;
#else
    return false;
#endif
}

// All devices draw from one generator in turn, five draws each, so a larger fleet with the same
// seed begins with the same devices. Adding, removing or reordering a draw changes what every seed
// yields.
std::vector<FleetDevice> drawFleet(const FleetSettings& s) {
    std::vector<FleetDevice> fleet;
    Rng rng(s.seed);
    const std::vector<std::string>& profiles = UsageDay::profileNames();
    // Most users are light or mixed; gamers and drivers are fewer.
    const double shares[] = {0.35, 0.35, 0.15, 0.15};
    for (int i = 0; i < s.devices; ++i) {
        FleetDevice d;
        char name[32];
        snprintf(name, sizeof name, "dev%05d", i + 1);
        d.device = name;
        d.trace = d.device + (s.gzip ? ".csv.gz" : ".csv");
        double pick = rng.uniform();
        // Walks the shares, which match the profile names by position: a pick of 0.6 is not below
        // 0.35, drops to 0.25, and that is below the second 0.35, so index 1 is taken. The last
        // profile absorbs any rounding remainder.
        size_t p = 0;
        while (p + 1 < profiles.size() && pick >= shares[p]) pick -= shares[p++];
        d.profile = profiles[p];
        // Indoor air for most; the car's cabin runs warmer for drivers.
        d.ambientC = std::round((d.profile == "navigation" ? rng.uniform(22, 35) : rng.uniform(17, 30)) * 10.0) / 10.0;
        d.timezone = kZones[rng.next() % (sizeof kZones / sizeof kZones[0])];
        d.start = dateText(static_cast<int>(rng.next() % 7));
        d.seed = rng.next();
        fleet.push_back(d);
    }
    return fleet;
}

int64_t writeDeviceTrace(const FleetDevice& device, const FleetSettings& s, const std::string& path,
                         std::string& error) {
    TraceOut out;
    if (!out.open(path, s.gzip)) {
        error = "cannot write " + path;
        return -1;
    }
    std::string header = "time_ms";
    for (const ZoneSpec& spec : zoneSpecs()) header += std::string(",") + spec.type;
    header += "\n";
    UsageDay day(device.profile, device.seed, device.ambientC);
    ThermalModel model(device.ambientC);
    // Noise has a generator of its own, so drawing it takes no values from the usage day's random
    // choices.
    Rng noise(device.seed ^ 0x5EED5EED5EED5EEDULL);
    std::array<int, kZoneCount> cooling{};
    std::array<double, kZoneCount> factor{};
    factor.fill(1.0);
    // Let the handset settle on its night first: an hour of idle before the trace starts.
    for (int64_t t = 0; t < 3600000; t += SimDevice::kSubstepMs)
        model.step(SimDevice::kSubstepMs / 1000.0, LoadLevels{}, factor);

    std::vector<char> buffer(1 << 16);
    size_t used = 0;
    bool ok = out.write(header.data(), header.size());
    // Part days work too: 0.5 gives 43200000 ms, or 43200 rows at 1000 ms each.
    const int64_t endMs = static_cast<int64_t>(std::llround(s.days * 86400000.0));
    int64_t rows = 0;
    int64_t lastThrottle = 0;
    for (int64_t t = 0; ok && t < endMs; t += s.rowMs) {
        // The substeps run before the row is formatted, so the row stamped t holds the model's
        // state at the end of its interval.
        for (int64_t sub = 0; sub < s.rowMs; sub += SimDevice::kSubstepMs) {
            const int64_t now = t + sub;
            if (now - lastThrottle >= kThrottleEveryMs) {
                lastThrottle = now;
                for (size_t z = 0; z < static_cast<size_t>(kZoneCount); ++z) {
                    // Zones without a cooling device keep state 0 and factor 1.0, however hot they
                    // get.
                    if (zoneSpecs()[z].cooling == nullptr) continue;
                    const int temp = static_cast<int>(model.zoneC(static_cast<int>(z)) * 1000.0);
                    if (temp > kTripMilli[z])
                        cooling[z] = std::min(kCoolingMaxState, cooling[z] + 1);
                    else if (temp < kTripMilli[z] - kHysteresisMilli)
                        cooling[z] = std::max(0, cooling[z] - 1);
                    factor[z] = 1.0 - kThrottleStep * cooling[z];
                }
            }
            const LoadLevels load = day.at(now);
            model.setAmbientC(day.ambientAt(now));
            model.step(SimDevice::kSubstepMs / 1000.0, load, factor);
        }
        // The room is checked before a row is formatted, as appendInt checks nothing. With the
        // eight zones of kTripMilli the longest row is 20 + 8 * 21 + 1 = 189 characters; more
        // zones or wider values need this margin reconsidered.
        if (buffer.size() - used < 256) {
            ok = out.write(buffer.data(), used);
            used = 0;
        }
        char* p = appendInt(buffer.data() + used, t);
        for (int z = 0; z < kZoneCount; ++z) {
            // Sensor noise of about ±0.1 °C, in steps of 0.1 °C as tsens reports.
            const double n = (noise.uniform() + noise.uniform() - 1.0) * 0.1;
            *p++ = ',';
            // Rounds to tenths of a degree, then scales to millidegrees: 41.26 becomes 413 and is
            // written as 41300.
            p = appendInt(p, static_cast<int64_t>(std::round((model.zoneC(z) + n) * 10.0)) * 100);
        }
        *p++ = '\n';
        used = static_cast<size_t>(p - buffer.data());
        ++rows;
    }
    if (ok && used > 0) ok = out.write(buffer.data(), used);
    // close() stands first so that it runs even after a failed write, and its own failure counts
    // as well.
    if (!out.close() || !ok) {
        error = "cannot write " + path;
        return -1;
    }
    return rows;
}

bool writeFleet(const FleetSettings& s, int64_t& rows, std::string& error) {
    if (s.gzip && !fleetCanGzip()) {
        error = "--gzip: this build has no zlib";
        return false;
    }
    if (!platform::makeHostDirectories(s.outDir)) {
        error = "cannot create " + s.outDir;
        return false;
    }
    const std::vector<FleetDevice> fleet = drawFleet(s);
    std::atomic<size_t> next{0};
    std::atomic<int64_t> written{0};
    std::mutex failure;
    std::string firstError;
    auto work = [&] {
        // The atomic increment hands each index to exactly one worker.
        for (size_t i = next++; i < fleet.size(); i = next++) {
            std::string why;
            const int64_t n = writeDeviceTrace(fleet[i], s, s.outDir + "/" + fleet[i].trace, why);
            if (n < 0) {
                std::lock_guard<std::mutex> lock(failure);
                if (firstError.empty()) firstError = why;
                // Moves the counter past the last device so that no worker starts another; traces
                // already under way are still finished.
                next = fleet.size();
                return;
            }
            written += n;
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works too, so 4 jobs start three threads. There are never more jobs than
    // devices.
    const int jobs = std::max(1, std::min(s.jobs, static_cast<int>(fleet.size())));
    for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    rows = written;
    // The joins above make it fine to read firstError without the lock. After a failure the traces
    // already written stay in the directory, and no manifest is written for them.
    if (!firstError.empty()) {
        error = firstError;
        return false;
    }
    const std::string manifest = s.outDir + "/manifest.csv";
    FILE* f = fopen(manifest.c_str(), "we");
    if (f == nullptr) {
        error = "cannot write " + manifest;
        return false;
    }
    fprintf(f, "trace,device,profile,ambient_c,timezone,start\n");
    for (const FleetDevice& d : fleet) {
        fprintf(f, "%s,%s,%s,%.1f,%s,%s\n", d.trace.c_str(), d.device.c_str(), d.profile.c_str(), d.ambientC,
                d.timezone.c_str(), d.start.c_str());
    }
    if (fclose(f) != 0) {
        error = "cannot write " + manifest;
        return false;
    }
    return true;
}

}  // namespace sim
