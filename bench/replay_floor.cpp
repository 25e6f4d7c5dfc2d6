/*
 * Replays a temperature trace through one fixed configuration and writes one row of results per
 * simulated second. runReplayFloor reads the CSV in chunks and holds each row's readings until the
 * next row's time. On each 1000 ms pass Model turns the readings into junction temperatures,
 * Counter feeds the CPU one into a rainflow residue, and closed cycles place their damage in Day's
 * 150-second blocks. Model works in milliseconds since boot, Counter in whole seconds. All three
 * objects are static and set up afresh by a call, so two calls must not run at once.
 */
#include "replay_floor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kZones = 7;
constexpr const char* kHeader = "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin";
constexpr const char* kOutHeader =
    "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin,cpu_gpu_spread,cpu_model_vote,tj_cpu,tj_gpu,tj_modem,"
    "tj_cpu_model\n";
constexpr int kLow[kZones] = {5000, 5000, 5000, 5000, 5000, 5000, 1000};
constexpr int kHigh[kZones] = {130000, 130000, 130000, 130000, 120000, 120000, 80000};
// Milliseconds a cached reading stays in use; its age must exceed the value. With passes 1000 ms
// apart the 500s are refreshed on every pass, but the last zone's 1000 is not exceeded after one
// pass, so it is refreshed on every second one.
constexpr uint64_t kTolerance[kZones] = {500, 500, 500, 500, 500, 500, 1000};
constexpr int kHis = 10;
constexpr double kInit = 35000;
// Edges of half-open ranges for the spread. Four edges give three ranges, so a spread of 1500
// falls in bin 1 and bin 3 never gets a vote.
constexpr double kThresholds[] = {0, 1500, 4000, 1000000};
constexpr int kBins = 4;
constexpr int64_t kPeriodMs = 1000;
constexpr int64_t kBootAtZeroMs = 100000;
constexpr int kBlocks = 576;

// ---- number text, as junctions.csv has it ----

constexpr char kPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// Counts the digits first, then fills them in from the right, two at a time. For 12345 the loop
// places 45 and 23, and the leftover 1 goes in front. No terminator is added.
char* putInt(char* p, int64_t v) {
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) *p++ = '-';
    int len = 1;
    for (uint64_t bound = 10; len < 20 && m >= bound; bound *= 10) ++len;
    char* q = p + len;
    for (; m >= 100; m /= 100) {
        q -= 2;
        memcpy(q, kPairs + 2 * (m % 100), 2);
    }
    if (m >= 10) {
        memcpy(q - 2, kPairs + 2 * m, 2);
    } else {
        q[-1] = static_cast<char>('0' + m);
    }
    return p + len;
}

// Whole values as integers, others rounded to at most three decimals.
char* putMilli(char* p, double v) {
    // Below 9.0e12 the value times 1000 stays under 2^53, so whole thousandths are still exact in
    // a double. Larger and non-finite values go through snprintf.
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e12) return p + snprintf(p, 48, "%.3f", v);
    int64_t whole = static_cast<int64_t>(v);
    if (static_cast<double>(whole) == v) return putInt(p, whole);
    double scaled = v * 1000.0;
    // Rounds halves away from zero: 1234.5678 becomes 1234568 and prints as 1234.568. The sign is
    // taken after rounding, so -0.0001 prints as 0 and not as -0.
    int64_t m = static_cast<int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
    if (m < 0) {
        *p++ = '-';
        m = -m;
    }
    p = putInt(p, m / 1000);
    int f = static_cast<int>(m % 1000);
    if (f != 0) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + f / 100);
        if (f % 100 != 0) *p++ = static_cast<char>('0' + f / 10 % 10);
        if (f % 10 != 0) *p++ = static_cast<char>('0' + f % 10);
    }
    return p;
}

// Collects rows in one buffer to save system calls. Callers take a position from room(), append
// there and hand the end back to done(). The destructor frees the buffer without writing it, so
// the last rows need an explicit flush().
class Out {
  public:
    explicit Out(int fileFd) : fd(fileFd), buf(new char[kSize]) {}
    ~Out() { delete[] buf; }
    char* room() {
        if (used > kSize - 1024) flush();
        return buf + used;
    }
    void done(char* end) { used = static_cast<size_t>(end - buf); }
    bool flush() {
        for (size_t off = 0; off < used;) {
            ssize_t n = ::write(fd, buf + off, used - off);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        used = 0;
        return true;
    }

  private:
    static constexpr size_t kSize = 1 << 20;
    int fd;
    char* buf;
    size_t used = 0;
};

// ---- the day's blocks ----

struct Day {
    double blocks[kBlocks];
    int64_t start = 0;
    int64_t end = 0;
    int mday = 0;

    static int indexOf(const struct tm& t) {
        int i = (t.tm_sec + 60 * t.tm_min + 3600 * t.tm_hour) / 150;
        return i < kBlocks ? i : kBlocks - 1;
    }
    // Starts the local day that contains now. Blocks already past are marked -1 to tell them from
    // blocks without damage so far, which hold 0: at 00:05:00 the index is 2, so blocks 0 and 1
    // get -1.
    void reset(int64_t now) {
        time_t t = static_cast<time_t>(now);
        struct tm f {};
        localtime_r(&t, &f);
        mday = f.tm_mday;
        int first = indexOf(f);
        for (int i = 0; i < kBlocks; ++i) blocks[i] = i < first ? -1.0 : 0.0;
        struct tm s = f;
        s.tm_hour = s.tm_min = s.tm_sec = 0;
        s.tm_isdst = -1;
        struct tm e = s;
        e.tm_mday += 1;
        start = mktime(&s);
        end = mktime(&e);
    }
    // Only days of 24 hours are measured: the example trace has no others.
    bool indexOf(int64_t t, int& index) const {
        if (t < start || t >= end) return false;
        index = static_cast<int>((t - start) / 150);
        if (index >= kBlocks) index = kBlocks - 1;
        return true;
    }
    // Damage dated outside the current day is dropped. A block marked -1 is raised to 0 first, or
    // the mark would lower the sum.
    void add(int64_t t, double v) {
        int i = 0;
        if (!indexOf(t, i)) return;
        if (blocks[i] < 0) blocks[i] = 0;
        blocks[i] += v;
    }
    // After a sample that counted damage: a new day starts when the date moved.
    void changed(int64_t now) {
        int i = 0;
        if (!indexOf(now, i)) reset(now);
    }
};

// ---- rainflow residue with plain values ----

struct Point {
    int temp;
    uint8_t type;  // 1 peak, 2 valley
    int64_t time;
    int64_t boot;
    uint64_t id;
    int prevDiff, nextDiff, prevResDiff, nextResDiff;
    int64_t prevResInterval;
};

// Keeps the turning points not yet paired into a cycle as a stack in store, with n as its height.
// start() has to run before sample(), which reads store[n - 1], because n is 0 until reset()
// places the two sentinels.
class Counter {
  public:
    // The residue narrows towards its end, so it never holds more points
    // than there are temperatures between the sentinels; the CPU junction is
    // clamped to 20 to 125 degrees.
    explicit Counter(Day& day) : blocks(day), store(1 << 17) {}

    uint64_t cycles = 0;
    double total = 0;

    void start() {
        cycles = 0;
        total = 0;
        ids = 0;
        reset();
    }

    void sample(int temp, int64_t time, int64_t boot) {
        if (temp >= 160000 || temp <= -275000) return;
        Point p{temp, 0, time, boot, 0, 0, 0, 0, 0, 0};
        Point& last = store[static_cast<size_t>(n - 1)];
        // A repeated value, or one that goes on in the last direction, moves the last turning
        // point instead of adding one: after a peak of 50000, 51000 replaces it and 49000 opens a
        // valley.
        bool replace = temp == last.temp || (temp > last.temp ? last.type == 1 : last.type == 2);
        if (replace) {
            p.type = last.type;
            p.id = ids;
            link(store[static_cast<size_t>(n - 2)], p);
            last = p;
            return;
        }
        p.type = last.type == 1 ? 2 : 1;
        p.id = ++ids;
        link(last, p);
        store[static_cast<size_t>(n++)] = p;
        bool counted = false;
        // The newest point may still be replaced, so only the three before it are tested. Five
        // points also keep s off the bottom sentinel.
        while (n >= 5) {
            Point& s = store[static_cast<size_t>(n - 4)];
            Point& m = store[static_cast<size_t>(n - 3)];
            Point& e = store[static_cast<size_t>(n - 2)];
            // The cycle closes when the move from m to e gets back at least to the level of s:
            // 50000, 42000, 51000 closes one of range 8000, while 50000, 42000, 49000 waits.
            if (!(s.temp > m.temp ? e.temp >= s.temp : s.temp < m.temp && e.temp <= s.temp)) break;
            if (!cycle(s, m, e)) {
                reset();
                break;
            }
            store[static_cast<size_t>(n - 4)] = store[static_cast<size_t>(n - 2)];
            store[static_cast<size_t>(n - 3)] = store[static_cast<size_t>(n - 1)];
            n -= 2;
            counted = true;
        }
        // Comes after all cycles of this sample are booked, because a reset clears the blocks they
        // were added to.
        if (counted) blocks.changed(time);
    }

  private:
    // The Diff fields keep the original step between adjacent points, which cycle() needs to share
    // out damage. It rewrites prevResDiff and prevResInterval once part of a step has been
    // counted.
    static void link(Point& prev, Point& node) {
        node.prevResInterval = node.boot - prev.boot;
        int d = node.temp - prev.temp;
        prev.nextDiff = prev.nextResDiff = d;
        node.prevDiff = node.prevResDiff = d;
    }
    static bool nearby(const Point& a, const Point& b) { return a.id + 1 == b.id; }

    void reset() {
        store[0] = Point{160000, 1, 1, -2, ++ids, 160000, -435000, 160000, -435000, 1};
        store[1] = Point{-275000, 2, 2, -1, ++ids, -435000, 0, -435000, 0, 1};
        n = 2;
    }

    // With a range of 10000 and an interval of 10 both powers are 1, which leaves 6 times the
    // temperature factor. Doubling the range multiplies the damage by 2^2.35, about 5.1.
    static double damageOf(double interval, double maxTemp, double range) {
        double coffin = std::pow(range / 10000, 2.35);
        double arrhenius = std::exp((0.00279213 - 1 / (maxTemp / 1000 + 273.15)) * 5802.3);
        double dwell = std::pow(interval / 10, 0.3333);
        return coffin * arrhenius * dwell * 6;
    }

    // Books the cycle and leaves in e the part of its incoming path that is still uncounted. False
    // means the points or the damage are unusable, and sample() then starts the residue afresh.
    bool cycle(const Point& s, const Point& m, Point& e) {
        double range = static_cast<double>(std::llabs(static_cast<long long>(s.temp) - m.temp));
        double maxTemp = s.temp > m.temp ? s.temp : m.temp;
        // When the path into e crosses s's level.
        int64_t x1 = e.boot - e.prevResInterval;
        int y1 = e.temp - e.prevResDiff;
        if (y1 == e.temp || (s.temp > y1 && s.temp > e.temp) || (s.temp < y1 && s.temp < e.temp)) return false;
        // Linear interpolation: a path from 40000 at boot 100 to 52000 at boot 160 crosses 46000
        // at 100 + 60 * 6000 / 12000 = 130. With s at boot 70 the interval is 60.
        int64_t close = x1 + (e.boot - x1) * (static_cast<int64_t>(s.temp) - y1) / (static_cast<int64_t>(e.temp) - y1);
        if (close == 0) return false;
        int64_t raw = close - s.boot;
        double interval = raw > 300 ? 300.0 : raw <= 0 ? 5.0 : static_cast<double>(raw);
        double damage = damageOf(interval, maxTemp, range);
        if (!(damage >= 0.0) || std::isinf(damage)) return false;
        total += damage;
        ++cycles;
        double half = damage * 0.5;
        // Each leg carries half the damage. If points were removed between s and m, that half is
        // shared by the length of the original first step: damage 8, range 10000 and a step of
        // 4000 put 1.6 on s's time and 2.4 on m's.
        if (nearby(s, m)) {
            blocks.add(s.time, half);
        } else {
            double r = std::fabs(static_cast<double>(s.nextDiff));
            if (range >= r) {
                double part = damage * r * 0.5 / range;
                blocks.add(s.time, part);
                blocks.add(m.time, half - part);
            }
        }
        if (nearby(m, e)) {
            blocks.add(m.time, half);
        } else {
            double r = std::fabs(static_cast<double>(m.nextDiff));
            if (range <= r) {
                blocks.add(m.time, half);
            } else {
                double part = damage * r * 0.5 / range;
                blocks.add(m.time, part);
                blocks.add(e.time, half - part);
            }
        }
        e.prevResDiff = e.temp - s.temp;
        e.prevResInterval = e.boot - close;
        const Point* first = &s;
        // A gap in the ids before s means a cycle was removed there. The remainder s carries then
        // passes to e, since s is about to leave the stack.
        if (first - store.data() >= 2 && first[-1].id + 1 < s.id) {
            e.prevResDiff += s.prevResDiff;
            e.prevResInterval += s.prevResInterval;
        }
        return true;
    }

    Day& blocks;
    std::vector<Point> store;
    int n = 0;
    uint64_t ids = 0;
};

// ---- the junction model ----

struct Model {
    double hist[kZones][kHis];
    int counts[kBins] = {};
    int index = 0;
    int64_t lastPass = 0;
    int zone[kZones] = {};
    int cached[kZones] = {};
    uint64_t lastRead[kZones] = {};

    void reset() {
        for (auto& h : hist)
            for (double& v : h) v = kInit;
        for (int& c : counts) c = 0;
        index = 0;
    }
    int slot(int back) const { return (index - back + kHis) % kHis; }

    // One pass at boot time `now`; the values of junctions.csv into `row`.
    int pass(uint64_t now, double* row) {
        // Uses the previous pass's readings, so it must come before index moves and before a long
        // gap clears the histories.
        double sum = 0;
        for (int i = 0; i < kZones; ++i) sum += hist[i][index];
        const double average = sum / kZones;
        index = (index + 1) % kHis;
        // lastPass starts at 0 and boot time at 100000, so the first pass of a trace that begins
        // at 0 also lands here and fills the histories with kInit.
        if (now - static_cast<uint64_t>(lastPass) > 30000) reset();
        lastPass = static_cast<int64_t>(now);
        const int at = index;
        double r[kZones];
        for (int i = 0; i < kZones; ++i) {
            if (now - lastRead[i] > kTolerance[i]) {
                cached[i] = zone[i];
                lastRead[i] = now;
            }
            double v = static_cast<double>(cached[i]);
            if (v < kLow[i] || v > kHigh[i]) v = average;
            hist[i][at] = r[i] = v;
        }
        // The spread of the CPU clusters and the GPU, then the vote on it.
        double mean = (r[0] + r[1] + r[2] + r[3]) / 4;
        double sq = 0;
        for (int i = 0; i < 4; ++i) sq += (r[i] - mean) * (r[i] - mean);
        double spread = std::sqrt(sq / 4);
        int bin = 0;
        for (int i = 0; i + 1 < kBins; ++i) {
            if (kThresholds[i] <= spread && spread < kThresholds[i + 1]) {
                bin = i;
                break;
            }
        }
        ++counts[bin];
        int most = 0;
        for (int i = 1; i < kBins; ++i) most = counts[i] > counts[most] ? i : most;
        // The current bin wins a tie with the leader: with counts of 5 and 5 and bin 1 the model
        // is 1, although most is 0.
        const int model = counts[bin] == counts[most] ? bin : most;

        double hottest = r[0] > r[1] ? r[0] : r[1];
        hottest = r[2] > hottest ? r[2] : hottest;
        double cpu;
        if (model == 1) {
            double weighted = r[2] * 0.7 + r[1] * 0.3;
            cpu = (weighted > hottest ? weighted : hottest) + 2500;
        } else if (model == 2) {
            // Rise over two passes, with cooling counted as none. A hottest of 60000 with r[2] up
            // from 55000 to 60000 gives 60000 + 4000 + 3500 = 67500.
            double rise = r[2] - hist[2][slot(2)];
            rise = rise < 0 ? 0 : rise > 8000 ? 8000 : rise;
            cpu = hottest + rise * 0.8 + 3500;
        } else {
            cpu = hottest + 1500;
        }
        cpu = cpu < 20000 ? 20000 : cpu > 125000 ? 125000 : cpu;
        double gpu = r[3] + (r[3] - r[4]) * 0.25 + 2000;
        double modemAvg = (r[5] + hist[5][slot(1)] + hist[5][slot(2)]) / 3;
        double modem = modemAvg + (modemAvg - r[6]) * 0.1;

        for (int i = 0; i < kZones; ++i) row[i] = r[i];
        row[7] = spread;
        row[8] = model;
        row[9] = cpu;
        row[10] = gpu;
        row[11] = modem;
        row[12] = model;
        return static_cast<int>(cpu);  // cpu lies within the clamp
    }
};

// Takes exactly kZones + 1 integers separated by commas. An empty field, a decimal point, a space
// or a carriage return fails the row.
bool parseRow(const char* p, const char* end, int64_t& time, int* zones) {
    int64_t values[kZones + 1];
    for (int c = 0; c <= kZones; ++c) {
        bool neg = p < end && *p == '-';
        if (neg) ++p;
        int64_t v = 0;
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
        if (p == digits) return false;
        values[c] = neg ? -v : v;
        if (c < kZones && (p == end || *p++ != ',')) return false;
    }
    time = values[0];
    for (int z = 0; z < kZones; ++z) zones[z] = static_cast<int>(values[z + 1]);
    return p == end;
}

}  // namespace

bool runReplayFloor(const std::string& tracePath, const std::string& junctionsCsv, ReplayFloorTotals& totals,
                    std::string& error) {
    int in = ::open(tracePath.c_str(), O_RDONLY | O_CLOEXEC);
    int outFd = ::open(junctionsCsv.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || outFd < 0) {
        error = "cannot open " + (in < 0 ? tracePath : junctionsCsv);
        if (in >= 0) ::close(in);
        if (outFd >= 0) ::close(outFd);
        return false;
    }
    struct tm zero {};
    zero.tm_year = 2026 - 1900;
    zero.tm_mday = 1;
    zero.tm_isdst = -1;
    const int64_t wallAtZero = mktime(&zero);

    Out out(outFd);
    char* w = out.room();
    memcpy(w, kOutHeader, strlen(kOutHeader));
    out.done(w + strlen(kOutHeader));

    static Model model;
    static Day day;
    static Counter counter(day);
    model = Model();
    counter.start();

    std::vector<char> buf(1 << 20);
    size_t have = 0;
    bool header = true;
    bool started = false;
    bool ok = true;
    int64_t nextPass = 0;
    int64_t last = 0;
    int zones[kZones];
    double row[13];
    auto runPass = [&](int64_t traceMs) {
        const uint64_t now = static_cast<uint64_t>(kBootAtZeroMs + traceMs);
        const int tj = model.pass(now, row);
        counter.sample(tj, wallAtZero + traceMs / 1000, (kBootAtZeroMs + traceMs) / 1000);
        char* p = putInt(out.room(), traceMs);
        for (double v : row) {
            *p++ = ',';
            p = putMilli(p, v);
        }
        *p++ = '\n';
        out.done(p);
        ++totals.passes;
    };
    for (;;) {
        ssize_t got = ::read(in, buf.data() + have, buf.size() - have);
        if (got < 0) {
            ok = false;
            break;
        }
        have += static_cast<size_t>(got);
        const char* p = buf.data();
        const char* end = buf.data() + have;
        for (;;) {
            const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            // An unfinished line waits for the next read, which appends to it. At end of file it
            // is taken as a last line without a newline.
            if (nl == nullptr && got > 0) break;
            const char* lineEnd = nl != nullptr ? nl : end;
            if (lineEnd == p) {
                if (nl == nullptr) break;
                p = nl + 1;
                continue;
            }
            if (header) {
                header = false;
                ok = static_cast<size_t>(lineEnd - p) == strlen(kHeader) && memcmp(p, kHeader, strlen(kHeader)) == 0;
            } else {
                int64_t t = 0;
                ok = parseRow(p, lineEnd, t, zones);
                if (ok && !started) {
                    started = true;
                    day.reset(wallAtZero + t / 1000);
                    nextPass = t;
                    for (int z = 0; z < kZones; ++z) model.zone[z] = zones[z];
                } else if (ok) {
                    // Passes before t still use the previous row's readings, so a pass exactly at
                    // t sees the new ones. With rows at 0 and 2500, passes 0, 1000 and 2000 all
                    // run on the first row.
                    for (; nextPass < t; nextPass += kPeriodMs) runPass(nextPass);
                    for (int z = 0; z < kZones; ++z) model.zone[z] = zones[z];
                }
                last = t;
            }
            if (!ok || nl == nullptr) break;
            p = nl + 1;
        }
        if (!ok || got == 0) break;
        have = static_cast<size_t>(end - p);
        memmove(buf.data(), p, have);
    }
    if (ok && started) {
        for (; nextPass <= last; nextPass += kPeriodMs) runPass(nextPass);
    }
    // A trace without a data row fails here too. The flush must precede the close below.
    ok = ok && started && out.flush();
    ::close(in);
    if (::close(outFd) != 0) ok = false;
    if (!ok) {
        error = "the floor could not replay " + tracePath + " (it takes the example's zones, digits only)";
        return false;
    }
    totals.cycles = counter.cycles;
    totals.damage = counter.total;
    totals.lastDayBlocks = 0;
    for (double b : day.blocks) totals.lastDayBlocks += b > 0 ? b : 0;
    return true;
}
