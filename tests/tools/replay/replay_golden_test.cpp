// Every output of a replay of the example configuration over a generated
// day-crossing trace (gaps that reset the histories, implausible readings,
// thousands of cycles), compared with digests recorded before the replay's
// hot paths were reworked: the rework must not change a byte.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "replay_fixture.h"
#include "support/allowed_skip.h"
#include "support/own_process.h"
#include "tools/replay/replay_session.h"

namespace {

constexpr int kZones = 7;
constexpr int kRows = 100000;

// A handset-like trace in integers only (no libm): load phases that the zones
// follow with their own lag, noise in 100 m°C steps, two gaps of 45 s, and
// now and then a reading outside its plausible range.
std::string generatedTrace() {
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    };
    const int offsets[kZones] = {0, 800, 2500, -500, -3000, -5000, -8000};
    const int lags[kZones] = {30, 30, 25, 40, 60, 45, 300};
    int64_t temps[kZones];
    for (int64_t& t : temps) t = 35000 * 1000;
    int load = 0;
    std::string text = "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n";
    int64_t ms = 0;
    for (int row = 0; row < kRows; ++row) {
        if (next() % 100 == 0) load = static_cast<int>(next() % 5) * 10000;
        for (int z = 0; z < kZones; ++z) {
            int64_t target = (33000 + load + offsets[z]) * 1000LL;
            temps[z] += (target - temps[z]) / lags[z] + (static_cast<int64_t>(next() % 161) - 80) * 1000;
        }
        text += std::to_string(ms);
        for (int z = 0; z < kZones; ++z) {
            int64_t value = temps[z] / 1000 / 100 * 100;
            if (row % 7919 == z) value = 200000;
            if (row % 10007 == z) value = -5;
            text += "," + std::to_string(value);
        }
        text += "\n";
        ms += (row == 30000 || row == 70000) ? 45000 : 1000;
    }
    return text;
}

std::string readFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    return text;
}

// Without the run's own directory, and with the log's "function() line:"
// prefixes taken out: moving code, or another compiler's name for a template,
// must not count.
std::string portable(std::string text, const std::string& dir) {
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) text.erase(at, dir.size());
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t call = line.find("() ");
        size_t digits = call == std::string::npos ? call : call + 3;
        size_t colon = digits;
        while (colon != std::string::npos && colon < line.size() && isdigit(static_cast<unsigned char>(line[colon]))) {
            ++colon;
        }
        size_t tagEnd = call == std::string::npos ? call : line.rfind(": ", call);
        if (tagEnd != std::string::npos && colon > digits && colon < line.size() && line[colon] == ':') {
            line = line.substr(0, tagEnd + 2) + "#" + line.substr(colon);
        }
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

uint64_t digest(const std::string& text) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

using ReplayGoldenTest = ReplayFixture;

TEST_F(ReplayGoldenTest, TheExampleConfigurationGivesTheRecordedOutputs) {
#if !defined(__x86_64__)
    // The damage law's pow and exp, and fused multiply-adds, round differently elsewhere.
    QUON_SKIP_WHERE_ALLOWED(kCrossBuild, "digests recorded on x86-64");
#endif
    // The session builds the process-wide managers: a process of its own.
    runInOwnProcess([&] {
        std::string config = readFile(std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml");
        ASSERT_FALSE(config.empty());
        replay::ReplaySession session(settings(config, generatedTrace()));
        ASSERT_EQ(session.run(), replay::kReplayDone) << session.message();
        const std::string dir = tree.hostPath("");

        struct Expected {
            const char* file;
            uint64_t digest;
        };
        const Expected expected[] = {
            {"junctions.csv", 0x1818451005b8d9f6ULL}, {"cycles.csv", 0xffbd4cbd1b38d4a6ULL},
            {"blocks.csv", 0xa6d73a6e25406bc2ULL},    {"summary.txt", 0xf44a29b28e3f6575ULL},
            {"daemon.log", 0x512266baa67c605aULL},
        };
        for (const Expected& e : expected) {
            uint64_t got = digest(portable(output(e.file), dir));
            EXPECT_EQ(got, e.digest) << e.file << ": 0x" << std::hex << got;
        }
    });
}

}  // namespace
