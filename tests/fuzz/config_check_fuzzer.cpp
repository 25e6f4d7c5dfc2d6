// A fuzzed configuration text through the checker (--check, as text and as
// JSON, without and with a device's zones) and the explanation (--explain).
// Must hold: the status matches the findings; findings are sorted by line and
// every line lies in the text; the JSON output parses and counts the same
// findings; the explanation answers 0 or 2; nothing crashes or overflows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/config/config_check.h"
#include "tools/config/config_explain.h"

namespace {

// Zones as a device tree lists them, with typed trip points.
const replay::check::DeviceZones& deviceZones() {
    static const replay::check::DeviceZones zones = [] {
        replay::check::DeviceZones z;
        z.types = {"battery", "cpu-a", "cpu-b", "gpu"};
        for (const std::string& type : z.types) z.tripTypes[type] = {"passive", "hot", "critical"};
        z.tripTypes["gpu"] = {"hot", ""};
        return z;
    }();
    return zones;
}

// What a stream that `write` fills holds.
template <typename Write>
std::string captured(Write write) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) fuzz::fail("open_memstream");
    write(out);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

void checkOutcome(const std::string& text, const replay::CheckOutcome& outcome) {
    long long lines = 1;
    for (char ch : text) lines += ch == '\n' ? 1 : 0;
    const bool unreadable = outcome.status == replay::kCheckUnreadable;
    if (unreadable && outcome.findings.size() != 1) fuzz::fail("an unreadable document gives one finding");
    if (!unreadable && (outcome.status == replay::kCheckClean) != outcome.findings.empty()) {
        fuzz::fail("the status does not match the findings");
    }
    int previous = 0;
    for (const replay::check::Finding& f : outcome.findings) {
        if (f.line < previous) fuzz::fail("findings not sorted by line");
        if (f.line < 0 || f.line > lines) fuzz::fail("a finding's line is outside the text");
        if (f.message.empty()) fuzz::fail("a finding without a message");
        previous = f.line;
    }
    const std::string json = captured(
        [&](FILE* out) { replay::reportConfigCheck("fuzz\xff.xml", outcome, replay::check::OutputFormat::Json, out); });
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception&) { fuzz::fail("the JSON output does not parse"); }
    if (parsed["findings"].size() != outcome.findings.size()) fuzz::fail("the JSON output lost findings");
    const std::string lined = captured(
        [&](FILE* out) { replay::reportConfigCheck("fuzz.xml", outcome, replay::check::OutputFormat::Text, out); });
    size_t count = 0;
    for (char ch : lined) count += ch == '\n' ? 1 : 0;
    if (count != outcome.findings.size()) fuzz::fail("a finding's text spans more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkOutcome(text, replay::checkConfigurationText(text, nullptr));
    checkOutcome(text, replay::checkConfigurationText(text, &deviceZones()));
    const int status = replay::explainConfigurationText(text, "fuzz.xml", [] {
        static FILE* sink = fopen("/dev/null", "w");
        return sink;
    }());
    if (status != 0 && status != 2) fuzz::fail("--explain answered neither 0 nor 2");
    return 0;
}
