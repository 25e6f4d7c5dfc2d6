// A listener on a status store for as long as a test holds it. The store keeps
// its listeners for good, so a test's listener must not outlive what it
// captures: once this object is gone, what it registered does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/internal_status_manager.h"

class ScopedStatusListener {
  public:
    using Listener = std::function<void(const std::string&, int)>;

    // store null: the process-wide store.
    ScopedStatusListener(const std::string& name, Listener listener, InternalStatusManager* store = nullptr)
        : slot_(std::make_shared<Listener>(std::move(listener))) {
        if (store == nullptr) store = InternalStatusManager::getInternalStatusManagerInstance();
        std::weak_ptr<Listener> slot = slot_;
        store->registerStatusListener<int>(name, [slot](const std::string& status, int value) {
            if (std::shared_ptr<Listener> target = slot.lock()) (*target)(status, value);
        });
    }
    ScopedStatusListener(const ScopedStatusListener&) = delete;
    ScopedStatusListener& operator=(const ScopedStatusListener&) = delete;

  private:
    std::shared_ptr<Listener> slot_;
};
