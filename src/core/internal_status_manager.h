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

template <typename T>
InternalStatus<T>* InternalStatusManager::getOrCreateStatus(
    std::unordered_map<std::string, InternalStatus<T>*>& map, std::mutex& mutex, const std::string& name,
    T initialValue) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = map.find(name);
    if (it != map.end()) return it->second;
    auto* status = new InternalStatus<T>{initialValue, {}};
    map.emplace(name, status);
    return status;
}

template <typename T>
InternalStatus<T>* InternalStatusManager::getStatusHandle(const std::string& name) {
    return getOrCreateStatus<T>(mapFor(static_cast<T*>(nullptr)), mutexFor(static_cast<T*>(nullptr)), name,
                                static_cast<T>(kUnsetValue));
}

template <typename T>
void InternalStatusManager::updateValue(const std::string& name, T value) {
    updateValue<T>(getStatusHandle<T>(name), name, value);
}

template <typename T>
void InternalStatusManager::updateValue(InternalStatus<T>* status, const std::string& name, T value) {
    status->mValue = value;
    // Indexed walk: a listener may publish (nested) but never registers for this name.
    for (size_t i = 0; i < status->mListeners.size(); ++i) {
        if (status->mListeners[i]) status->mListeners[i](name, value);
    }
}

template <typename T>
void InternalStatusManager::registerStatusListener(const std::string& name,
                                                   std::function<void(const std::string&, T)> listener) {
    InternalStatus<T>* status =
        getOrCreateStatus<T>(mapFor(static_cast<T*>(nullptr)), mutexFor(static_cast<T*>(nullptr)), name,
                             static_cast<T>(kUnsetValue));
    status->mListeners.push_back(std::move(listener));
}
