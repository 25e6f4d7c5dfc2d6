// The rainflow store of Lifespan: the turning points whose cycles are still open,
// peak first and alternating, narrowing towards the open last point.
#include "lifespan/lifespan.h"
#include "platform/debug_level.h"
#include "platform/log.h"

namespace {
constexpr const char* kTag = "QuonThermal:Lifespan";
}

// The lines of the pointer operations name them, whichever way they were reached.
int Lifespan::addPoint(RainflowPoint* node, bool ownsNode) {
    const RainflowPoint* last = store.empty() ? nullptr : &store.back();
    // The last point's type decides between replacing and appending, so without a classified last
    // point nothing is added; -1 sets this apart from the 0 or 1 of the normal path.
    if (node == nullptr || last == nullptr || last->type == Rainflow::kUnclassified) {
        QLOGE_AS("addRainflow", kTag, "%s() %d: lastNode uncheck, please fix it");
        if (node != nullptr && ownsNode) logRainflowReleased(*node);
        return -1;
    }
    // The result is how far the store grew: 1 after an append, 0 after a replacement and also when
    // the node was refused.
    size_t before = store.size();
    bool kept;
    if (node->temperature == last->temperature) {
        kept = replaceLastPoint(node);
    } else if (node->temperature > last->temperature) {
        // Rising past a peak extends it, rising from a valley starts a new peak: after a peak of
        // 60000, 65000 replaces it, while 50000 takes the branch below and is appended as a
        // valley.
        kept = last->type == Rainflow::kPeak ? replaceLastPoint(node) : appendPoint(node);
    } else {
        kept = last->type == Rainflow::kValley ? replaceLastPoint(node) : appendPoint(node);
    }
    // A kept node lives on as the store's copy, whose release is logged when it is replaced or
    // deleted, so only a refused one is logged here.
    if (!kept && ownsNode) logRainflowReleased(*node);
    return static_cast<int>(store.size() - before);
}

bool Lifespan::appendPoint(RainflowPoint* node) {
    if (store.size() < 2) {
        QLOGE_AS("addNewNodeToStore", kTag, "%s() %d: error size!!!");
        return false;
    }
    RainflowPoint& last = store.back();
    if (node == nullptr || last.type == Rainflow::kUnclassified) {
        QLOGE_AS("addNewNodeToStore", kTag, "%s() %d: error!!!!!!");
        return false;
    }
    // The type follows from the direction of the step, which keeps peaks and valleys alternating;
    // an equal temperature or a further step the same way is refused, since that calls for a
    // replacement.
    if (last.type == Rainflow::kValley && node->temperature > last.temperature) {
        node->type = Rainflow::kPeak;
    } else if (last.type == Rainflow::kPeak && node->temperature < last.temperature) {
        node->type = Rainflow::kValley;
    } else {
        QLOGE_AS("addNewNodeToStore", kTag, "%s() %d: error relation");
        return false;
    }
    // Linking and numbering come before push_back because the store keeps a copy: whatever is set
    // on the node later would not reach it.
    link(last, *node);
    node->queueId = ++queueIdCounter;
    store.push_back(*node);
    return true;
}

bool Lifespan::replaceLastPoint(RainflowPoint* node) {
    if (store.size() < 2) {
        QLOGE_AS("replaceStoreLastNode", kTag, "%s() %d: error size!!!");
        return false;
    }
    RainflowPoint& last = store.back();
    RainflowPoint& prev = store[store.size() - 2];
    if (node == nullptr || last.type == Rainflow::kUnclassified) {
        QLOGE_AS("replaceStoreLastNode", kTag, "%s() %d: error!!!!!!");
        return false;
    }
    // An open peak can only stay level or rise and an open valley only stay level or fall: a peak
    // of 60000 takes 60000 or 65000 but refuses 58000.
    if ((last.type == Rainflow::kPeak && node->temperature < last.temperature) ||
        (last.type == Rainflow::kValley && node->temperature > last.temperature)) {
        QLOGE_AS("replaceStoreLastNode", kTag, "%s() %d: error relation");
        return false;
    }
    link(prev, *node);
    node->type = last.type;
    // The last point always holds the newest sequence number; the node takes it over.
    node->queueId = queueIdCounter;
    // Logged before the assignment, which overwrites the values of the outgoing point.
    logRainflowReleased(last);
    last = *node;
    return true;
}

// ownsNode is false because the heap point's own destructor writes its release line. The store
// copies the value, so later changes to the shared point do not reach it.
int Lifespan::addRainflow(RainflowPtr node) { return addPoint(node.get(), false); }
bool Lifespan::addNewNodeToStore(RainflowPtr node) { return appendPoint(node.get()); }
bool Lifespan::replaceStoreLastNode(RainflowPtr node) { return replaceLastPoint(node.get()); }

void Lifespan::deleteRainflow(int first, int last) {
    int size = static_cast<int>(store.size());
    // Both ends are inclusive. An empty store is refused too, since last is then at least 0 and
    // thus not below size.
    if (first < 0 || first > last || last >= size) {
        QLOGE(kTag, "%s() %d: error index %d %d, total size:%d", first, last, size);
        return;
    }
    size_t oldSize = store.size();
    for (int i = first; i <= last; ++i) logRainflowReleased(store[static_cast<size_t>(i)]);
    // erase takes a half-open range, hence the + 1: deleting [2,3] from six points leaves four and
    // moves old index 4 to 2. The link members of the remaining neighbours are not touched here.
    store.erase(store.begin() + first, store.begin() + last + 1);
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: delete [%d,%d], size %zu -> %zu", first, last, oldSize, store.size());
    }
}

// The swing from S to M is closed once E returns to the level of S or beyond: with S 60000 and M
// 40000, E 60000 closes it and 59999 does not. Without a swing (S equals M) nothing closes.
bool Lifespan::closes(const RainflowPoint& nodeS, const RainflowPoint& nodeM, const RainflowPoint& nodeE) {
    int s = nodeS.temperature;
    int m = nodeM.temperature;
    int e = nodeE.temperature;
    if (s > m) return e >= s;
    if (s < m) return e <= s;
    return false;
}

bool Lifespan::judgeRainflow(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE) const {
    if (nodeS == nullptr || nodeM == nullptr || nodeE == nullptr) {
        QLOGE(kTag, "%s() %d: null input");
        return false;
    }
    return closes(*nodeS, *nodeM, *nodeE);
}

bool Lifespan::checkNodesEffectiveness(const RainflowPtr& nodeS, const RainflowPtr& nodeM,
                                       const RainflowPtr& nodeE) const {
    if (nodeS == nullptr || nodeM == nullptr || nodeE == nullptr) {
        QLOGE(kTag, "%s() %d: null input");
        return false;
    }
    return pointsConsistent(*nodeS, *nodeM, *nodeE);
}

// Passes only if M differs in temperature from both neighbours, the three queueIds rise strictly,
// and the residual paths S to M and M to E fit together; the first failure is logged and ends the
// check.
bool Lifespan::pointsConsistent(const RainflowPoint& s, const RainflowPoint& m, const RainflowPoint& e) const {
    // The lines belong to the check, however it was reached.
    const char* func = "checkNodesEffectiveness";
    if (m.temperature == s.temperature || m.temperature == e.temperature) {
        QLOGE_AS(func, kTag, "%s() %d: temperature error:%d %d %d", s.temperature, m.temperature, e.temperature);
        return false;
    }
    if (!(s.queueId < m.queueId && m.queueId < e.queueId)) {
        QLOGE_AS(func, kTag, "%s() %d: error order");
        return false;
    }
    // The pair a -> b: their segment, or the residual path left between them.
    // Levels are summed in 64 bits so that corrupt members cannot overflow.
    auto pairHolds = [func](const RainflowPoint& a, const RainflowPoint& b, bool first) {
        // For nearby points both ends describe the same path, so its temperature step and its
        // duration must match exactly.
        if (nearby(a, b)) {
            if (a.nextResidualTempDiff != b.prevResidualTempDiff || a.nextResidualInterval != b.prevResidualInterval) {
                if (first) {
                    QLOGE_AS(func, kTag, "%s() %d: nodeSM nearby error:%d %d %lld %lld", a.nextResidualTempDiff,
                             b.prevResidualTempDiff, static_cast<long long>(a.nextResidualInterval),
                             static_cast<long long>(b.prevResidualInterval));
                } else {
                    QLOGE_AS(func, kTag, "%s() %d: nodeME nearby error:%d %d %lld %lld", a.nextResidualTempDiff,
                             b.prevResidualTempDiff, static_cast<long long>(a.nextResidualInterval),
                             static_cast<long long>(b.prevResidualInterval));
                }
                return false;
            }
            return true;
        }
        // Otherwise the path leaving a must end no later than the path into b begins: leaving at
        // 100 for 20 s ends at 120, and arriving at 200 after 50 s begins at 150, which passes.
        if (b.bootTime - b.prevResidualInterval < a.bootTime + a.nextResidualInterval) {
            if (first) {
                QLOGE_AS(func, kTag, "%s() %d: nodeSM separate time error:%lld %lld %lld %lld",
                         static_cast<long long>(a.bootTime), static_cast<long long>(a.nextResidualInterval),
                         static_cast<long long>(b.bootTime), static_cast<long long>(b.prevResidualInterval));
            } else {
                QLOGE_AS(func, kTag, "%s() %d: nodeME separate time error:%lld %lld %lld %lld",
                         static_cast<long long>(a.bootTime), static_cast<long long>(a.nextResidualInterval),
                         static_cast<long long>(b.bootTime), static_cast<long long>(b.prevResidualInterval));
            }
            return false;
        }
        // Both paths must meet at one level: a at 60000 with -10000 and b at 30000 with -20000
        // both give 50000.
        int64_t outEnd = static_cast<int64_t>(a.temperature) + a.nextResidualTempDiff;
        int64_t inStart = static_cast<int64_t>(b.temperature) - b.prevResidualTempDiff;
        if (outEnd != inStart) {
            if (a.temperature > b.temperature) {
                if (first) {
                    QLOGE_AS(func, kTag, "%s() %d: nodeSM separate decrease temp error:%d %d %d %d", a.temperature,
                             a.nextResidualTempDiff, b.temperature, b.prevResidualTempDiff);
                } else {
                    QLOGE_AS(func, kTag, "%s() %d: nodeME separate decrease temp error:%d %d %d %d", a.temperature,
                             a.nextResidualTempDiff, b.temperature, b.prevResidualTempDiff);
                }
            } else {
                if (first) {
                    QLOGE_AS(func, kTag, "%s() %d: nodeSM separate increase temp error:%d %d %d %d", a.temperature,
                             a.nextResidualTempDiff, b.temperature, b.prevResidualTempDiff);
                } else {
                    QLOGE_AS(func, kTag, "%s() %d: nodeME separate increase temp error:%d %d %d %d", a.temperature,
                             a.nextResidualTempDiff, b.temperature, b.prevResidualTempDiff);
                }
            }
            return false;
        }
        return true;
    };
    if (!pairHolds(s, m, true) || !pairHolds(m, e, false)) return false;
    if (getThermalDebugLogLevel() >= 1) QLOGI_AS(func, kTag, "%s() %d: check pass");
    return true;
}

int Lifespan::findNodeIndex(const RainflowPtr& node) const {
    if (node == nullptr) {
        QLOGE(kTag, "%s() %d: findNodeIndex: input node is nullptr");
        return -1;
    }
    return indexOfPoint(*node);
}

int Lifespan::indexOfPoint(const RainflowPoint& node) const {
    // A point of the store itself is found by its place, any other by its creation number.
    if (!store.empty() && &node >= store.data() && &node < store.data() + store.size()) {
        return static_cast<int>(&node - store.data());
    }
    // queueId would not do here, because replaceLastPoint hands the same number on to the
    // replacing node.
    for (size_t i = 0; i < store.size(); ++i) {
        if (store[i].globalId == node.globalId) return static_cast<int>(i);
    }
    QLOGE_AS("findNodeIndex", kTag, "%s() %d: findNodeIndex: node globalId:%llu queueId:%llu not found",
             static_cast<unsigned long long>(node.globalId), static_cast<unsigned long long>(node.queueId));
    return -1;
}

// Returns the index of the first point that breaks a rule, or -1 when the store holds, which
// includes an empty one.
int Lifespan::checkRainflowStoreEffectiveness() const {
    // The bounds start one step outside the sentinels so that points exactly at the sentinel
    // temperatures pass the strict comparisons.
    int upper = kUpperSentinel + 1;
    int lower = kLowerSentinel - 1;
    int64_t prevBootTime = -3;
    int count = static_cast<int>(store.size());
    for (int i = 0; i < count; ++i) {
        const RainflowPoint* node = &store[static_cast<size_t>(i)];
        bool isLast = i == count - 1;
        if (node->bootTime < prevBootTime) {
            QLOGE(kTag, "%s() %d: index %d time error", i);
            return i;
        }
        bool even = i % 2 == 0;
        if (node->type != (even ? Rainflow::kPeak : Rainflow::kValley)) {
            QLOGE(kTag, "%s() %d: index %d type error %d", i, node->type);
            return i;
        }
        if (even) {
            // Peaks must fall from one to the next: after 80000, 79999 passes and 80000 fails. The
            // last point is exempt because it is still open and may reach past earlier levels.
            if (!isLast && node->temperature >= upper) {
                QLOGE(kTag, "%s() %d: index %d temperature %d higher than %d", i, node->temperature, upper);
                return i;
            }
            upper = node->temperature;
        } else {
            if (!isLast && node->temperature <= lower) {
                QLOGE(kTag, "%s() %d: index %d temperature %d lower than %d", i, node->temperature, lower);
                return i;
            }
            lower = node->temperature;
        }
        // The newest valley must stay below the newest peak, again except for the open last point.
        if (!isLast && lower >= upper) {
            QLOGE(kTag, "%s() %d: upper and lower bound coincide\n");
            return i;
        }
        prevBootTime = node->bootTime;
    }
    return -1;
}
