// Long random series against a plain three-point rainflow count written here,
// over the same series with the two sentinel values put in front, at debug
// level 0 (the sample's own fast path) and 1 (the general store path).
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "lifespan_harness.h"
#include "platform/debug_level.h"
#include "utils/thermal_utils.h"

namespace {

struct RefPoint {
    int temp;
    int64_t boot;
};

struct RefCycle {
    int start, turn, end;
    int64_t startBoot, turnBoot;
};

// Turning points as they are confirmed by the sample that turns away from
// them; each confirmed point closes the cycles it reaches around.
class ReferenceCount {
  public:
    // Starts as if 160000 had been confirmed and -275000 reached by falling from it, at the boot
    // times -2 and -1 that the store gives its sentinels. A first sample above -275000 is then a
    // turn and confirms the lower sentinel.
    ReferenceCount() : open_{-275000, -1} { confirmed_.push_back({160000, -2}); }

    void add(int temp, int64_t boot) {
        int step = temp - open_.temp;
        // Only a change of direction confirms the open point. After a rise to 30000, 35000 merely
        // moves it; 20000 then confirms 35000 and becomes the open point.
        if (step == 0 || (step > 0) == rising_) {
            open_ = {temp, boot};  // a plateau or a run keeps its latest sample
            return;
        }
        confirm(open_);
        open_ = {temp, boot};
        rising_ = step > 0;
    }

    const std::vector<RefCycle>& cycles() const { return cycles_; }
    std::vector<int> residue() const {
        std::vector<int> out;
        for (const RefPoint& p : confirmed_) out.push_back(p.temp);
        // The open point is not confirmed yet, but the store keeps it as its last entry, so it
        // belongs in the comparison.
        out.push_back(open_.temp);
        return out;
    }
    double damagePerDegree() const {
        double sum = 0;
        // This is the harness's default formula, range / 1000, so the sum can be held against the
        // store's total damage.
        for (const RefCycle& c : cycles_) sum += std::abs(c.start - c.turn) / 1000.0;
        return sum;
    }

  private:
    void confirm(const RefPoint& point) {
        confirmed_.push_back(point);
        // A closure may bring an older pair within reach, so the newest point is tried again. With
        // 30000, 45000, 25000 at the end, the fall of 20000 covers the rise of 15000; both points
        // go, and 25000 is compared with what lies before them. The sentinels stay, because no
        // later leg between them is as long as one that begins at a sentinel.
        while (confirmed_.size() >= 3) {
            const RefPoint& a = confirmed_[confirmed_.size() - 3];
            const RefPoint& b = confirmed_[confirmed_.size() - 2];
            const RefPoint& c = confirmed_.back();
            // Equal ranges close as well; only a shorter last leg ends the search.
            if (std::abs(c.temp - b.temp) < std::abs(b.temp - a.temp)) break;
            cycles_.push_back({a.temp, b.temp, c.temp, a.boot, b.boot});
            // Removes a and b and keeps c. The three references are no longer valid afterwards, so
            // the cycle is copied out first.
            confirmed_.erase(confirmed_.end() - 3, confirmed_.end() - 1);
        }
    }

    std::vector<RefPoint> confirmed_;
    RefPoint open_;
    bool rising_ = false;  // the valley sentinel was reached falling
    std::vector<RefCycle> cycles_;
};

struct Shape {
    const char* name;
    // Plain function pointers accept the lambdas below because those capture nothing; a walk gets
    // its state through previous.
    int (*next)(std::mt19937& rng, int previous);
    int64_t (*gapMs)(std::mt19937& rng);
};

int uniform(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

const Shape kShapes[] = {
    {"uniform", [](std::mt19937& rng, int) { return uniform(rng, 20000, 90000); },
     [](std::mt19937&) -> int64_t { return 1000; }},
    // Coarse steps make plateaus and turning points that meet earlier levels exactly.
    {"coarse walk",
     [](std::mt19937& rng, int previous) {
         // Cutting at 10000 and 100000 keeps the walk well inside the sentinels and adds plateaus
         // at both ends.
         int next = previous + 1000 * uniform(rng, -3, 3);
         return next < 10000 ? 10000 : (next > 100000 ? 100000 : next);
     },
     [](std::mt19937& rng) -> int64_t { return 1000 * uniform(rng, 0, 3); }},
    {"three levels", [](std::mt19937& rng, int) { return 30000 + 10000 * uniform(rng, 0, 2); },
     [](std::mt19937& rng) -> int64_t { return uniform(rng, 0, 1) == 0 ? 0 : 1000; }},
    // Sub-second and very long gaps: intervals of 0 and beyond the limit.
    {"irregular time", [](std::mt19937& rng, int) { return uniform(rng, -20000, 130000); },
     [](std::mt19937& rng) -> int64_t { return uniform(rng, 0, 9) == 0 ? 500000 : uniform(rng, 0, 1500); }},
};

class RainflowPropertyTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { setThermalDebugLogLevel(static_cast<uint8_t>(GetParam())); }
    // The level is global, so it goes back to 0 for the tests that follow.
    void TearDown() override { setThermalDebugLogLevel(0); }
};

TEST_P(RainflowPropertyTest, StoreMatchesAPlainCountSampleBySample) {
    for (const Shape& shape : kShapes) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed));
            LifespanHarness h;
            ReferenceCount ref;
            std::mt19937 rng(seed);
            int temp = 50000;
            for (int i = 0; i < 4000; ++i) {
                // Temperature and gap are drawn in separate statements, because the order of two
                // draws inside one argument list is not fixed and the series would depend on the
                // compiler.
                temp = shape.next(rng, temp);
                h.sample(temp, shape.gapMs(rng));
                // The boot time is read after the sample has moved the fake clock, so both sides
                // see the same whole second.
                ref.add(temp, get_boot_time_s());

                ASSERT_EQ(h.lifespan->checkRainflowStoreEffectiveness(), -1) << "sample " << i;
                ASSERT_EQ(h.storeTemperatures(), ref.residue()) << "sample " << i;
                ASSERT_EQ(h.cycles.size(), ref.cycles().size()) << "sample " << i;
                if (!h.cycles.empty()) {
                    // Only the latest cycle is compared field by field. When one sample closes
                    // several, the cycle count and the total damage cover the others.
                    const LifespanCycle& got = h.cycles.back();
                    const RefCycle& want = ref.cycles().back();
                    ASSERT_EQ(got.startTemp, want.start) << "sample " << i;
                    ASSERT_EQ(got.turnTemp, want.turn) << "sample " << i;
                    ASSERT_EQ(got.endTemp, want.end) << "sample " << i;
                    ASSERT_EQ(got.startBootTime, want.startBoot) << "sample " << i;
                    ASSERT_EQ(got.turnBootTime, want.turnBoot) << "sample " << i;
                    ASSERT_GE(got.interval, 1.0);
                    ASSERT_LE(got.interval, 300.0);
                }
            }
            // Guards against a series that hardly closes anything and would pass the comparisons
            // above without testing them.
            EXPECT_GT(ref.cycles().size(), 300u);
            EXPECT_NEAR(h.lifespan->getTotalDamage(), ref.damagePerDegree(), 1e-6);
            EXPECT_EQ(h.log.countWithPriority(6, ""), 0) << h.log.dump().substr(0, 4000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DebugLevels, RainflowPropertyTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& level) {
                             // gtest accepts only letters, digits and underscores in these names.
                             return "Level" + std::to_string(level.param);
                         });

}  // namespace
