#include "tools/calibrate/fit_bands.h"

#include <algorithm>
#include <cmath>

#include "tools/calibrate/calibration.h"

namespace replay {
namespace {

constexpr int kBands = 6;

// 1, 2 or 5 times a power of ten, at least `width`.
double roundWidth(double width) {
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
    const double width = roundWidth(std::max((high - low) / kBands, 1e-9));
    const double start = std::floor(low / width) * width;
    for (double e = start; e <= high; e += width) r.edges.push_back(e);
    r.edges.push_back(r.edges.back() + width);
    const size_t bands = r.bands();
    std::vector<Sums> all(bands);
    for (const SessionFit& s : sessions) {
        std::vector<Sums> own(bands);
        const bool fitted = s.afterEstimates.size() == s.references.size();
        for (size_t p = 0; p < s.references.size(); ++p) {
            const double v = s.references[p];
            if (std::isnan(v)) continue;
            const size_t b = std::min(bands - 1, static_cast<size_t>((v - start) / width));
            const double before = s.estimates[p] - v;
            const double after = fitted ? s.afterEstimates[p] - v : NAN;
            own[b].add(before, after);
            all[b].add(before, after);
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
    return r;
}

}  // namespace replay
