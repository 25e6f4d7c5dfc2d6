// Boot thermal release: once the system has booted, configured trip points of
// named thermal zones receive configured values, retried on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bootthermal/boot_thermal_info.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class BootThermal {
  public:
    static constexpr uint32_t kBootPollPauseMs = 1000;
    static constexpr uint32_t kRetryPauseMs = 5000;
    static constexpr int kMaxBootPolls = 301;  // reads at 0, 1, ... 300 pauses
    static constexpr int kMaxAttempts = 10;

    // Built from the loaded configuration document.
    static BootThermal* getBootThermalInstance();

    // Reads the "boot_thermal" child of the given root; null or missing leaves it disabled.
    explicit BootThermal(tinyxml2::XMLElement* root);
    BootThermal(const BootThermal&) = delete;
    BootThermal& operator=(const BootThermal&) = delete;

    // Resolves the zones and starts the worker thread; at most one worker per process.
    void Init();
    // Writes every pending entry whose zone was found. True when all of them
    // succeeded (also when disabled or when nothing is pending).
    bool execBootThermal();

    // Pauses of the boot-completed poll and between attempts; tests shorten them.
    void setPauses(uint32_t bootPollPauseMs, uint32_t retryPauseMs);
    uint32_t getBootPollPauseMs() const { return mBootPollPauseMs; }
    uint32_t getRetryPauseMs() const { return mRetryPauseMs; }

    bool isEnabled() const { return mEnabled; }
    const std::vector<std::unique_ptr<BootThermalInfo>>& getInfos() const { return mInfos; }

    // Blocks until the worker thread (if one was started) has ended; a later
    // Init may then start a new one. The daemon never calls it, so its worker
    // is started once per process; tests use it so each instance outlives its worker.
    static void waitForWorkerExit();

  private:
    // Writes one entry's trip points; its lines are execBootThermal's.
    bool writeEntry(BootThermalInfo& info);

    std::vector<std::unique_ptr<BootThermalInfo>> mInfos;
    bool mEnabled = false;
    uint32_t mBootPollPauseMs = kBootPollPauseMs;
    uint32_t mRetryPauseMs = kRetryPauseMs;
};

// Worker thread: waits for "sys.boot_completed", then calls execBootThermal up
// to kMaxAttempts times. arg is the BootThermal to run (null: the singleton).
void* BootThermalProcess(void* arg);
