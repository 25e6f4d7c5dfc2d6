// The named-status store: publishers set an int by name and every listener
// registered for that name runs synchronously on the publisher's thread, in
// registration order, on every publication.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

template <typename T>
struct InternalStatus {
    T mValue;
    std::vector<std::function<void(const std::string&, T)>> mListeners;
};

class InternalStatusManager {
  public:
    static constexpr int kUnsetValue = -123456;

    static InternalStatusManager* getInternalStatusManagerInstance();

    // Defined in the library for T = int, the only kind of status.
    template <typename T>
    void updateValue(const std::string& name, T value);

    template <typename T>
    void registerStatusListener(const std::string& name, std::function<void(const std::string&, T)> listener);

    // The record of a status, found or created once for a publisher on a hot
    // path; it stays valid as long as the store.
    template <typename T>
    InternalStatus<T>* getStatusHandle(const std::string& name);
    // Publishes through such a record; `name` is what the listeners are handed.
    template <typename T>
    static void updateValue(InternalStatus<T>* status, const std::string& name, T value);

    template <typename T>
    static InternalStatus<T>* getOrCreateStatus(std::unordered_map<std::string, InternalStatus<T>*>& map,
                                                std::mutex& mutex, const std::string& name, T initialValue);

    void Init();
    void DeInit();

    // Tests build their own store; the daemon uses the singleton.
    InternalStatusManager();
    ~InternalStatusManager();
    InternalStatusManager(const InternalStatusManager&) = delete;
    InternalStatusManager& operator=(const InternalStatusManager&) = delete;

  private:
    std::unordered_map<std::string, InternalStatus<int>*> mIntStatusMap;
    std::mutex mIntMutex;

    std::unordered_map<std::string, InternalStatus<int>*>& mapFor(int*) { return mIntStatusMap; }
    std::mutex& mutexFor(int*) { return mIntMutex; }
};
