/*
 * Checks how InternalStatusManager delivers named int values to listeners. Publishing runs the
 * listeners registered under exactly that name before updateValue returns, so a test can compare
 * the recorded calls straight afterwards. The recording listeners append to one shared list, and
 * comparing that whole list checks order, number and values together. The remaining tests look at
 * the record behind a name and at the shared instance.
 */
#include "core/internal_status_manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every call of a recording listener appends "<tag>:<name>=<value>".
std::vector<std::string>* gCalls = nullptr;

std::function<void(const std::string&, int)> recorder(const std::string& tag) {
    // The tag is captured by copy, because the listener is stored in the manager and outlives the
    // argument.
    return [tag](const std::string& name, int value) {
        gCalls->push_back(tag + ":" + name + "=" + std::to_string(value));
    };
}

class InternalStatusManagerTest : public ::testing::Test {
  protected:
    // Recorders use gCalls without a null check, so they may run only between SetUp and TearDown.
    // Each test gets an empty list, since calls_ belongs to its fixture.
    void SetUp() override { gCalls = &calls_; }
    void TearDown() override { gCalls = nullptr; }

    InternalStatusManager store_;
    std::vector<std::string> calls_;
};

TEST_F(InternalStatusManagerTest, ListenersRunInRegistrationOrderOnEveryPublication) {
    store_.registerStatusListener<int>("s", recorder("a"));
    store_.registerStatusListener<int>("s", recorder("b"));
    store_.registerStatusListener<int>("s", recorder("a"));  // no duplicate check
    store_.updateValue<int>("s", 7);
    store_.updateValue<int>("s", 7);  // unchanged value still notifies
    // Three registrations and two publications give six calls. The second "a" is a registration of
    // its own and keeps its place after "b".
    EXPECT_EQ(calls_, (std::vector<std::string>{"a:s=7", "b:s=7", "a:s=7", "a:s=7", "b:s=7", "a:s=7"}));
}

TEST_F(InternalStatusManagerTest, EmptyListenerIsSkipped) {
    store_.registerStatusListener<int>("s", recorder("a"));
    // Calling an empty std::function throws std::bad_function_call, so the manager has to test for
    // it. The listener after it must still run.
    store_.registerStatusListener<int>("s", std::function<void(const std::string&, int)>());
    store_.registerStatusListener<int>("s", recorder("b"));
    store_.updateValue<int>("s", 1);
    EXPECT_EQ(calls_, (std::vector<std::string>{"a:s=1", "b:s=1"}));
}

TEST_F(InternalStatusManagerTest, NamesAreCaseSensitive) {
    store_.registerStatusListener<int>("Status", recorder("upper"));
    store_.registerStatusListener<int>("status", recorder("lower"));
    store_.updateValue<int>("status", 3);
    // This name has no listener, as case differs from both registrations, so the value 4 reaches
    // nobody.
    store_.updateValue<int>("STATUS", 4);
    EXPECT_EQ(calls_, (std::vector<std::string>{"lower:status=3"}));
}

TEST_F(InternalStatusManagerTest, PublishingWithoutListenersCallsNothing) {
    store_.updateValue<int>("nobody", 5);
    store_.registerStatusListener<int>("nobody", recorder("late"));
    // A late listener hears only what is published after it registered.
    EXPECT_TRUE(calls_.empty());
    store_.updateValue<int>("nobody", 6);
    EXPECT_EQ(calls_, (std::vector<std::string>{"late:nobody=6"}));
}

TEST_F(InternalStatusManagerTest, NestedPublicationCompletesBeforeOuterWalkGoesOn) {
    store_.registerStatusListener<int>("outer", recorder("o1"));
    store_.registerStatusListener<int>("outer", [this](const std::string&, int value) {
        gCalls->push_back("o2");
        // Publishes from inside a listener, so the manager must not hold a lock that this second
        // call needs. The call returns only after the listeners of "inner" have run, which is why
        // o3 comes last.
        store_.updateValue<int>("inner", value + 1);
    });
    store_.registerStatusListener<int>("outer", recorder("o3"));
    store_.registerStatusListener<int>("inner", recorder("i1"));
    store_.registerStatusListener<int>("inner", [this](const std::string&, int value) {
        gCalls->push_back("i2");
        store_.updateValue<int>("innermost", value + 1);
    });
    store_.registerStatusListener<int>("innermost", recorder("x"));
    store_.updateValue<int>("outer", 10);
    // The value grows by one at each level, 10, 11, 12, which shows that each listener got the
    // value of its own publication.
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"o1:outer=10", "o2", "i1:inner=11", "i2", "x:innermost=12", "o3:outer=10"}));
}

TEST(InternalStatusRecordTest, RecordCreatedByRegistrationHoldsUnsetValueUntilPublished) {
    std::unordered_map<std::string, InternalStatus<int>*> map;
    std::mutex mutex;
    InternalStatus<int>* first =
        InternalStatusManager::getOrCreateStatus<int>(map, mutex, "s", InternalStatusManager::kUnsetValue);
    // Pins the value of kUnsetValue, which marks a name that has been registered but not yet
    // published.
    EXPECT_EQ(first->mValue, -123456);
    first->mValue = 42;
    // A second lookup finds the same record and never resets it.
    InternalStatus<int>* again = InternalStatusManager::getOrCreateStatus<int>(map, mutex, "s", 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->mValue, 42);
    EXPECT_EQ(map.size(), 1u);
    // The map holds plain pointers and does not free them. Both variables point to the same
    // record, so it is deleted once.
    delete first;
}

TEST(InternalStatusSingletonTest, AccessorReturnsOneInstance) {
    // Only the addresses are compared, so the shared instance is left without listeners or values
    // that could affect another test.
    EXPECT_EQ(InternalStatusManager::getInternalStatusManagerInstance(),
              InternalStatusManager::getInternalStatusManagerInstance());
}

}  // namespace
