/*
 * Sorts the estimate errors of the passes into groups, either bands of the reference value or the
 * models a selector chose, and turns each group into a count, a bias and an RMSE before and after
 * the fit. Both reports first scan all sessions to fix one set of groups, so a column means the
 * same in each row. They then hand gather a callback that maps a pass to a group index, and gather
 * keeps the sums per session and over all.
 */
#include "tools/calibrate/fit_bands.h"

#include <algorithm>
#include <cmath>

#include "tools/calibrate/calibration.h"

namespace replay {
namespace {

constexpr int kBands = 6;

// 1, 2 or 5 times a power of ten, at least `width`.
double roundWidth(double width) {
    // Takes the largest power of ten not above the width: 0.37 gives 0.1, and of 0.1, 0.2 and 0.5
    // the last is the first to reach 0.37. The width must be above 0, as the logarithm of 0 is
    // minus infinity.
    const double power = std::pow(10.0, std::floor(std::log10(width)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= width) return m * power;
    }
    return 10 * power;
}

struct Sums {
    size_t n = 0;
    double before = 0, before2 = 0, after = 0, after2 = 0;
    void add(double eb, double ea) {
        ++n;
        before += eb;
        before2 += eb * eb;
        after += ea;
        after2 += ea * ea;
    }
    BandFigures figures() const {
        BandFigures f;
        f.count = n;
        // An empty group keeps its zeros instead of dividing by 0, so zero errors mean something
        // only beside a count above 0.
        if (n == 0) return f;
        const double d = static_cast<double>(n);
        f.biasBefore = before / d;
        f.rmseBefore = std::sqrt(before2 / d);
        f.biasAfter = after / d;
        f.rmseAfter = std::sqrt(after2 / d);
        return f;
    }
};

}  // namespace

// Figures of every session, then of all, by the group each pass falls in (or none).
template <typename GroupOf>
void gather(const std::vector<SessionFit>& sessions, size_t groups, GroupOf groupOf, BandReport& r) {
    std::vector<Sums> all(groups);
    for (const SessionFit& s : sessions) {
        std::vector<Sums> own(groups);
        const bool fitted = s.afterEstimates.size() == s.references.size();
        for (size_t p = 0; p < s.references.size(); ++p) {
            const double v = s.references[p];
            // Starts out of range, so a pass is dropped when the callback sets no group or sets g
            // to groups.
            size_t g = groups;
            if (std::isnan(v) || !groupOf(s, p, g) || g >= groups) continue;
            const double before = s.estimates[p] - v;
            // NaN runs through the sums, so the groups this session touches show NaN after the
            // fit, in its own row and in "all", rather than a false 0.
            const double after = fitted ? s.afterEstimates[p] - v : NAN;
            own[g].add(before, after);
            all[g].add(before, after);
        }
        r.names.push_back(s.name);
        r.figures.emplace_back();
        for (const Sums& x : own) r.figures.back().push_back(x.figures());
    }
    if (sessions.size() > 1) {
        r.names.push_back("all");
        r.figures.emplace_back();
        for (const Sums& x : all) r.figures.back().push_back(x.figures());
    }
}

BandReport errorsByModel(const std::vector<SessionFit>& sessions, size_t selector, const std::string& name) {
    BandReport r;
    r.selector = name;
    std::vector<double> models;
    for (const SessionFit& s : sessions) {
        if (s.choices == nullptr || selector >= s.choices->size()) continue;
        for (double m : (*s.choices)[selector]) {
            if (std::isfinite(m) && std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
        }
    }
    std::sort(models.begin(), models.end());
    r.edges = models;
    gather(
        sessions, models.size(),
        [&](const SessionFit& s, size_t p, size_t& g) {
            if (s.choices == nullptr || selector >= s.choices->size()) return false;
            const double m = (*s.choices)[selector][p];
            // A choice that is not finite is missing from models, so find gives the end, g equals
            // the group count and gather skips the pass.
            g = static_cast<size_t>(std::find(models.begin(), models.end(), m) - models.begin());
            return true;
        },
        r);
    return r;
}

BandReport errorBands(const std::vector<SessionFit>& sessions) {
    BandReport r;
    double low = INFINITY, high = -INFINITY;
    for (const SessionFit& s : sessions) {
        for (double v : s.references) {
            if (std::isnan(v)) continue;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    if (!(low <= high)) return r;
    // The lower limit keeps the width above 0 when all references are equal.
    const double width = roundWidth(std::max((high - low) / kBands, 1e-9));
    const double start = std::floor(low / width) * width;
    // References from 31 to 78 give 47 / 6 = 7.8, so width 10, edges 30 to 70 and the closing 80:
    // five bands. kBands steers the width and is not the exact count.
    for (double e = start; e <= high; e += width) r.edges.push_back(e);
    r.edges.push_back(r.edges.back() + width);
    const size_t bands = r.bands();
    gather(
        sessions, bands,
        [&](const SessionFit& s, size_t p, size_t& g) {
            // A reference of 78 gives (78 - 30) / 10 = 4.8, band 4; the limit keeps a rounded
            // quotient at the top edge inside the last band.
            g = std::min(bands - 1, static_cast<size_t>((s.references[p] - start) / width));
            return true;
        },
        r);
    return r;
}

}  // namespace replay
