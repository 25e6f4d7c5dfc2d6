/*
 * Turns the benchmark configuration into a device tree on disk, a boot record and a temperature
 * series, and points the platform layer at them. The constructor runs the steps in order: parse
 * the XML, derive zones and paths, create the directory, fill it, and only then install the root
 * and the clock. A step that fails leaves its message in error_, which is what ok() tests. The
 * destructor undoes the installation and deletes the directory.
 */
#include "bench_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/paths.h"

namespace {

BenchEnv* gEnv = nullptr;

// Prefers a tmpfs directory, where file operations cost what sysfs costs:
// no disk, only the system call.
std::string makeTreeDir() {
    // An empty variable counts as unset. A base that is not a directory falls back to /tmp.
    const char* chosen = getenv("QUON_BENCH_DIR");
    std::string base = chosen != nullptr && chosen[0] != '\0' ? chosen : "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) base = "/tmp";
    std::string tmpl = base + "/quon-bench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
    // The empty result on failure is what the constructor tests for.
    if (mkdtemp(&tmpl[0]) == nullptr) return std::string();
    return tmpl;
}

// Empty parts are dropped, so "a,,b" gives a and b; null gives an empty list. Spaces are kept as
// part of a name.
std::vector<std::string> splitNames(const char* text) {
    std::vector<std::string> names;
    if (text == nullptr) return names;
    std::stringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

}  // namespace

// Valid only between setBenchEnv() with an environment and setBenchEnv(nullptr), since the pointer
// is dereferenced as it is.
BenchEnv& benchEnv() { return *gEnv; }
void setBenchEnv(BenchEnv* env) { gEnv = env; }

// The clock starts at fixed wall and boot seconds, so runs do not depend on the time of day at
// which they are started.
BenchEnv::BenchEnv(const std::string& configPath) : clock_(1780000000, 100) {
    if (doc_.LoadFile(configPath.c_str()) != tinyxml2::XML_SUCCESS || doc_.RootElement() == nullptr) {
        error_ = "cannot load " + configPath;
        return;
    }
    if (!readConfiguration()) return;
    dir_ = makeTreeDir();
    if (dir_.empty()) {
        error_ = "cannot create the device tree directory";
        return;
    }
    if (!buildTree()) return;
    // A failed write does not stop the constructor here, but writeFile() sets error_, so ok()
    // still turns false.
    writeBootRecord();
    makeSeries();
    platform::setRootDir(dir_);
    platform::setClockSource(&clock_);
}

BenchEnv::~BenchEnv() {
    // clock_ dies with this object, so the platform is given null in its place first.
    platform::setClockSource(nullptr);
    platform::setRootDir("");
    // dir_ is empty when construction stopped before the directory existed. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Goes down one level per part and takes the first child of that name. A missing part ends the
// walk with null, and an empty path gives the root itself.
tinyxml2::XMLElement* BenchEnv::element(const char* path) {
    tinyxml2::XMLElement* node = root();
    std::stringstream in(path);
    std::string part;
    while (node != nullptr && std::getline(in, part, '/')) node = node->FirstChildElement(part.c_str());
    return node;
}

bool BenchEnv::readConfiguration() {
    tinyxml2::XMLElement* junctions = element("junctions");
    if (junctions == nullptr) {
        error_ = "no junctions element";
        return false;
    }
    int temp = 41000;
    // Sensors are numbered from 0 and the first missing number ends the search, so a gap hides the
    // ones after it. An element without a name is skipped but keeps its number: with sensor1
    // unnamed, sensor0 gets 41000 and sensor2 gets 42700.
    for (int n = 0;; ++n) {
        tinyxml2::XMLElement* sensor = junctions->FirstChildElement(("sensor" + std::to_string(n)).c_str());
        if (sensor == nullptr) break;
        const char* name = sensor->Attribute("name");
        if (name == nullptr) continue;
        zones_.push_back({name, n, temp});
        temp += 1700;
    }
    for (int n = 0;; ++n) {
        tinyxml2::XMLElement* junction = junctions->FirstChildElement(("junction_temp" + std::to_string(n)).c_str());
        if (junction == nullptr) break;
        const char* path = junction->Attribute("write_path");
        if (path != nullptr) junctionNodes_.push_back(path);
    }
    tinyxml2::XMLElement* boot = junctions->FirstChildElement("boot_temp_fast_approximation");
    if (boot == nullptr || boot->Attribute("read_path") == nullptr || boot->Attribute("write_path") == nullptr) {
        error_ = "no boot_temp_fast_approximation with read_path and write_path";
        return false;
    }
    bootRecordPath_ = boot->Attribute("read_path");
    bootWritePath_ = boot->Attribute("write_path");
    // The record has one column per zone, in the order of the configuration.
    for (const ZoneInput& zone : zones_) bootColumns_.push_back(zone.type);
    tinyxml2::XMLElement* outputs = boot->FirstChildElement("output_sensors");
    // With output sensors a and b this becomes "line,5000,a,52345,b,52345", without a newline.
    typicalBootLine_ = "line," + std::to_string(kBootRecordRows / 2);
    for (const std::string& name : splitNames(outputs != nullptr ? outputs->Attribute("name") : nullptr)) {
        typicalBootLine_ += "," + name + ",52345";
    }
    if (zones_.empty() || junctionNodes_.empty()) {
        error_ = "the configuration needs real inputs and junction nodes";
        return false;
    }
    return true;
}

bool BenchEnv::writeFile(const std::string& devicePath, const std::string& content) {
    std::filesystem::path path = hostPath(devicePath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so the test below also sees errors that appear only when the
    // data reaches the file. A failed create_directories shows up there too, as a file that did
    // not open.
    out.close();
    if (!out) {
        error_ = "cannot write " + path.string();
        return false;
    }
    return true;
}

// A file that is already gone is no error, so setLifespanDriver(false) may be called repeatedly.
void BenchEnv::removeFile(const std::string& devicePath) {
    std::error_code ec;
    std::filesystem::remove(hostPath(devicePath), ec);
}

void BenchEnv::setLifespanDriver(bool present) {
    for (const char* node :
         {platform::kLifespanParamNode, platform::kLifespanTimeSpecNode, platform::kLifespanReservedNode}) {
        if (present) {
            writeFile(node, "");
        } else {
            removeFile(node);
        }
    }
}

bool BenchEnv::buildTree() {
    for (const ZoneInput& zone : zones_) {
        std::string base = std::string(platform::kThermalZonePrefix) + std::to_string(zone.number);
        if (!writeFile(base + "/type", zone.type + "\n")) return false;
        if (!writeFile(base + "/temp", std::to_string(zone.tempMilli) + "\n")) return false;
    }
    for (const std::string& node : junctionNodes_) {
        if (!writeFile(node, "")) return false;
    }
    return writeFile(bootWritePath_, "");
}

void BenchEnv::writeBootRecord() {
    std::string text;
    // The header line: zone names joined by commas, with none before the first.
    for (size_t c = 0; c < bootColumns_.size(); ++c) text += (c == 0 ? "" : ",") + bootColumns_[c];
    text += "\n";
    // The fixed seed gives the same record in each run with the same standard library.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> step(-800, 800);
    std::vector<int> temps(bootColumns_.size(), 38000);
    char field[16];
    for (int row = 0; row < kBootRecordRows; ++row) {
        for (size_t c = 0; c < temps.size(); ++c) {
            // Each column walks on its own and is held within 25000 to 90000: 89800 with a step of
            // 500 is cut to 90000. That also keeps the text at five digits, well within field.
            temps[c] = std::min(90000, std::max(25000, temps[c] + step(rng)));
            snprintf(field, sizeof field, "%s%d", c == 0 ? "" : ",", temps[c]);
            text += field;
        }
        text += "\n";
    }
    writeFile(bootRecordPath_, text);
}

void BenchEnv::makeSeries() {
    // A junction temperature sampled once per pass: steps of up to 2 degrees
    // either way, reflected at 25 and 95 degrees.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> step(-2000, 2000);
    series_.resize(kSeriesLength);
    int t = 50000;
    for (int& sample : series_) {
        t += step(rng);
        // Mirrors the overshoot at the bound instead of cutting it off: 24500 becomes 25500, and
        // below, 95600 becomes 94400. The walk therefore does not stick to a limit.
        if (t < 25000) t = 50000 - t;
        if (t > 95000) t = 190000 - t;
        sample = t;
    }
}
