// A directory for one replay's configuration, trace and outputs, read back as
// text. The replay builds the process's managers, so each test runs one.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tools/replay/replay_session.h"

class ReplayFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Day blocks and dates follow the local zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    std::string file(const std::string& name, const std::string& content) {
        tree.write("/" + name, content);
        return tree.hostPath("/" + name);
    }
    std::string output(const std::string& name) const { return tree.read("/out/" + name); }
    std::vector<std::string> outputLines(const std::string& name) const {
        std::vector<std::string> lines;
        std::string text = output(name);
        size_t start = 0;
        for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }

    replay::ReplaySettings settings(const std::string& config, const std::string& trace) {
        replay::ReplaySettings s;
        s.configPath = file("config.xml", config);
        s.tracePath = file("trace.csv", trace);
        s.outDir = tree.hostPath("/out");
        s.quiet = true;
        s.plot = false;
        s.wallAtZeroS = 1767225600;  // 2026-01-01T00:00:00 UTC
        return s;
    }

    // Not installed as the platform root: the replay serves the handset's paths itself.
    TempTree tree{false};
};
