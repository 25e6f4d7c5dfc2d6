// A named int shared between components (junction temperatures, damage totals,
// reported values). One component sets it, others read it on other threads.
#pragma once

#include <atomic>
#include <string>

class VirtualSensor {
  public:
    explicit VirtualSensor(const char* name);

    void setValue(int value) { mValue.store(value, std::memory_order_relaxed); }
    int getValue() const { return mValue.load(std::memory_order_relaxed); }
    const std::string& getName() const { return mName; }

  private:
    std::atomic<int> mValue{0};
    std::string mName;
};
