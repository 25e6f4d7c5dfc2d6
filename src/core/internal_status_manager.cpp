/*
 * Keeps one heap record per status name, holding the latest value and the listeners. Publishing
 * finds or creates the record, stores the value and then calls the listeners on the calling
 * thread. The mutex covers only finding and creating records, so a listener can publish in turn
 * without blocking on it. Listeners have to be in place before other threads publish their name,
 * because the list is walked outside the mutex.
 */
#include "core/internal_status_manager.h"

#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:QuonThermal";
}

template <typename T>
InternalStatus<T>* InternalStatusManager::getOrCreateStatus(std::unordered_map<std::string, InternalStatus<T>*>& map,
                                                            std::mutex& mutex, const std::string& name,
                                                            T initialValue) {
    // Held across both the search and the insertion, so two threads asking for the same new name
    // get the same record.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = map.find(name);
    if (it != map.end()) return it->second;
    // The map holds pointers, so a rehash moves those and not the records, and handles given out
    // earlier stay valid.
    auto* status = new InternalStatus<T>{initialValue, {}};
    map.emplace(name, status);
    return status;
}

template <typename T>
InternalStatus<T>* InternalStatusManager::getStatusHandle(const std::string& name) {
    // The typed null pointer only selects the mapFor and mutexFor overloads and is never
    // dereferenced. Another status type would need its own pair.
    return getOrCreateStatus<T>(mapFor(static_cast<T*>(nullptr)), mutexFor(static_cast<T*>(nullptr)), name,
                                static_cast<T>(kUnsetValue));
}

template <typename T>
void InternalStatusManager::updateValue(const std::string& name, T value) {
    updateValue<T>(getStatusHandle<T>(name), name, value);
}

template <typename T>
void InternalStatusManager::updateValue(InternalStatus<T>* status, const std::string& name, T value) {
    // Stored before the walk, so a listener that reads the record sees the new value. The old
    // value is not compared: publishing 0 twice notifies twice, which the polling statuses rely
    // on.
    status->mValue = value;
    // Indexed walk: a listener may publish (nested) but never registers for this name.
    for (size_t i = 0; i < status->mListeners.size(); ++i) {
        if (status->mListeners[i]) status->mListeners[i](name, value);
    }
}

template <typename T>
void InternalStatusManager::registerStatusListener(const std::string& name,
                                                   std::function<void(const std::string&, T)> listener) {
    // Creates the record if needed, so a listener may register before the first publication. A
    // value already stored is not replayed to it.
    InternalStatus<T>* status = getOrCreateStatus<T>(
        mapFor(static_cast<T*>(nullptr)), mutexFor(static_cast<T*>(nullptr)), name, static_cast<T>(kUnsetValue));
    status->mListeners.push_back(std::move(listener));
}

// The template bodies are visible only in this source file, so other files can link only to the
// kinds instantiated here.
template InternalStatus<int>* InternalStatusManager::getOrCreateStatus<int>(
    std::unordered_map<std::string, InternalStatus<int>*>& map, std::mutex& mutex, const std::string& name,
    int initialValue);
template void InternalStatusManager::updateValue<int>(const std::string& name, int value);
template InternalStatus<int>* InternalStatusManager::getStatusHandle<int>(const std::string& name);
template void InternalStatusManager::updateValue<int>(InternalStatus<int>* status, const std::string& name, int value);
template void InternalStatusManager::registerStatusListener<int>(const std::string& name,
                                                                 std::function<void(const std::string&, int)> listener);

InternalStatusManager* InternalStatusManager::getInternalStatusManagerInstance() {
    static InternalStatusManager instance;
    return &instance;
}

InternalStatusManager::InternalStatusManager() { QLOGI(kTag, "%s() %d: Construction\n"); }

InternalStatusManager::~InternalStatusManager() {
    QLOGI(kTag, "%s() %d: Destruction\n");
    // Ends the life of every handle from getStatusHandle.
    for (auto& entry : mIntStatusMap) delete entry.second;
}

void InternalStatusManager::Init() { QLOGI(kTag, "%s() %d: Init\n"); }
void InternalStatusManager::DeInit() { QLOGI(kTag, "%s() %d: DeInit\n"); }
