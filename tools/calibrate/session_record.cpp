/*
 * Stores one session's replay in a binary file and reads it back: eight marker bytes, zone
 * columns, passes, junctions with their two series, then selectors with their choices. Strings and
 * arrays are preceded by their length, and values are in the machine's own byte layout. Writer and
 * Reader keep an ok flag that, once false, turns later transfers into no-ops, so the calls can run
 * in sequence and be checked at the end. Both functions must handle the fields in the same order.
 */
#include "tools/calibrate/session_record.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace replay {
namespace {

// The reader refuses a file that starts differently, so a change of the layout below needs a
// change here too, or old records would be read by the new order.
constexpr char kMagic[8] = {'Q', 'T', 'S', 'E', 'S', 'S', '2', '\n'};
// Far above any real trace; keeps a damaged file from asking for all memory.
constexpr uint64_t kMostItems = uint64_t(1) << 34;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

struct Writer {
    FILE* f;
    bool ok = true;
    void bytes(const void* p, size_t n) { ok = ok && fwrite(p, 1, n, f) == n; }
    void count(uint64_t n) { bytes(&n, sizeof n); }
    void text(const std::string& s) {
        count(s.size());
        bytes(s.data(), s.size());
    }
    template <typename T>
    void array(const std::vector<T>& v) {
        count(v.size());
        bytes(v.data(), v.size() * sizeof(T));
    }
};

struct Reader {
    FILE* f;
    bool ok = true;
    void bytes(void* p, size_t n) { ok = ok && fread(p, 1, n, f) == n; }
    // Returns 0 after a failure, so the strings and arrays sized by it come out empty instead of
    // taking a damaged length.
    uint64_t count() {
        uint64_t n = 0;
        bytes(&n, sizeof n);
        if (n > kMostItems) ok = false;
        return ok ? n : 0;
    }
    std::string text() {
        std::string s(count(), '\0');
        bytes(&s[0], s.size());
        return s;
    }
    template <typename T>
    void array(std::vector<T>& v) {
        v.resize(count());
        bytes(v.data(), v.size() * sizeof(T));
    }
};

}  // namespace

bool writeSessionRecord(const std::string& path, const SessionRecord& r, std::string& error) {
    File f(fopen(path.c_str(), "wb"), fclose);
    if (!f) {
        error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    Writer w{f.get()};
    w.bytes(kMagic, sizeof kMagic);
    w.count(r.zoneColumns.size());
    for (const std::string& c : r.zoneColumns) w.text(c);
    w.array(r.passes.times);
    w.array(r.passes.zones);
    w.count(r.junctions.size());
    // estimates, references and, below, choices need an entry for each name, as they are indexed
    // alongside it.
    for (size_t i = 0; i < r.junctions.size(); ++i) {
        w.text(r.junctions[i]);
        w.array(r.estimates[i]);
        w.array(r.references[i]);
    }
    w.count(r.selectors.size());
    for (size_t i = 0; i < r.selectors.size(); ++i) {
        w.text(r.selectors[i]);
        w.array(r.choices[i]);
    }
    // Buffered data may reach the disk only at the close, so a full disk can show up here first.
    // release hands over the pointer so that the file is not closed a second time.
    const bool closed = fclose(f.release()) == 0;
    if (!w.ok || !closed) error = "cannot write " + path;
    return w.ok && closed;
}

bool readSessionRecord(const std::string& path, SessionRecord& r, std::string& error) {
    File f(fopen(path.c_str(), "rb"), fclose);
    if (!f) {
        error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    Reader in{f.get()};
    char magic[sizeof kMagic] = {};
    in.bytes(magic, sizeof magic);
    // On a mismatch the counts that follow are 0, and the code runs on to the one error message at
    // the end.
    in.ok = in.ok && memcmp(magic, kMagic, sizeof magic) == 0;
    r.zoneColumns.resize(in.count());
    for (std::string& c : r.zoneColumns) c = in.text();
    r.passes.zoneWidth = r.zoneColumns.size();
    in.array(r.passes.times);
    in.array(r.passes.zones);
    const size_t series = in.count();
    r.junctions.resize(series);
    r.estimates.resize(series);
    r.references.resize(series);
    for (size_t i = 0; i < series && in.ok; ++i) {
        r.junctions[i] = in.text();
        in.array(r.estimates[i]);
        in.array(r.references[i]);
        // Series of another length would break the indexing by pass later on, so they make the
        // record invalid.
        in.ok = in.ok && r.estimates[i].size() == r.passes.size() && r.references[i].size() == r.passes.size();
    }
    const size_t selectors = in.ok ? in.count() : 0;
    r.selectors.resize(selectors);
    r.choices.resize(selectors);
    for (size_t i = 0; i < selectors && in.ok; ++i) {
        r.selectors[i] = in.text();
        in.array(r.choices[i]);
        in.ok = in.ok && r.choices[i].size() == r.passes.size();
    }
    // Each pass has one reading per zone column: 100 passes with 3 columns need exactly 300
    // readings.
    in.ok = in.ok && r.passes.zones.size() == r.passes.size() * r.passes.zoneWidth;
    if (!in.ok) error = path + " is not a complete session record";
    return in.ok;
}

}  // namespace replay
