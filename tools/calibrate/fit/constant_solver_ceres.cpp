#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <Eigen/Dense>
#include <ceres/ceres.h>
#include <unistd.h>

#include "tools/calibrate/calibration_settings.h"
#include "tools/calibrate/fit/constant_solver.h"
#include "tools/calibrate/fit/model_run.h"

namespace replay {

bool fitAvailable() { return true; }

namespace {

// All residuals from one model run per session: the model's passes depend on
// each other (histories, votes), so no pass can be evaluated alone. The
// sessions run one after another: the model reads the process's one device.
struct TraceResiduals {
    const SolverInput* in;
    std::vector<double> scale;  // sqrt of each pass's share of the weight, all sessions in order
    mutable std::vector<double> estimates;

    bool operator()(double const* const* parameters, double* residuals) const {
        size_t k = 0;
        for (const SolverPart& part : in->parts) {
            part.model->run(parameters[0], part.runPasses, estimates);
            const FitData& d = *part.data;
            for (size_t i = 0; i < d.size(); ++i, ++k) {
                const double r = robustResidual(estimates[d.passes[i]] - d.references[i], in->huberDelta);
                residuals[k] = std::isfinite(r) ? scale[k] * r : 1e30;
            }
        }
        return true;
    }
};

class ProgressLine : public ceres::IterationCallback {
  public:
    explicit ProgressLine(bool shown) : on(shown), start(std::chrono::steady_clock::now()) {}
    ~ProgressLine() override { clear(); }
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        if (on) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            fprintf(stderr, "\rfit: iteration %d, mean loss %.6g, %.1f s   ", s.iteration, 2 * s.cost, t);
            fflush(stderr);
        }
        return ceres::SOLVER_CONTINUE;
    }
    void clear() {
        if (!on) return;
        on = false;
        fprintf(stderr, "\r%60s\r", "");
        fflush(stderr);
    }

  private:
    bool on;
    std::chrono::steady_clock::time_point start;
};

// A constant moved by its own size (or by 1 when it is smaller) that changes
// the estimate by less than this, RMS over the passes, has no measurable effect.
constexpr double kNoEffect = 1e-6;
// Eigenvalue ratio of J'J below which constants are taken to move together.
constexpr double kRankRatio = 1e-12;

// J of the residuals at the current constants, dense, column by column.
std::vector<std::vector<double>> jacobianColumns(ceres::Problem& problem, size_t constants) {
    ceres::CRSMatrix crs;
    double cost = 0;
    problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, nullptr, nullptr, &crs);
    std::vector<std::vector<double>> columns(constants, std::vector<double>(static_cast<size_t>(crs.num_rows), 0.0));
    for (int r = 0; r < crs.num_rows; ++r) {
        for (int k = crs.rows[static_cast<size_t>(r)]; k < crs.rows[static_cast<size_t>(r) + 1]; ++k) {
            const size_t c = static_cast<size_t>(crs.cols[static_cast<size_t>(k)]);
            if (c < constants) columns[c][static_cast<size_t>(r)] = crs.values[static_cast<size_t>(k)];
        }
    }
    return columns;
}

// Marks constants without effect, then those only a combination of others
// determines (all but the first of each such group), with the reason.
void findUndetermined(const std::vector<std::vector<double>>& columns, const std::vector<double>& at,
                      const std::vector<std::string>& labels, SolverOutcome& outcome) {
    const size_t n = columns.size();
    outcome.undetermined.assign(n, false);
    outcome.undeterminedWhy.assign(n, "");
    auto dot = [&](size_t a, size_t b) {
        double sum = 0;
        for (size_t r = 0; r < columns[a].size(); ++r) sum += columns[a][r] * columns[b][r];
        return sum;
    };
    std::vector<size_t> kept;
    for (size_t c = 0; c < n; ++c) {
        const double effect = std::sqrt(dot(c, c)) * std::max(std::fabs(at[c]), 1.0);
        if (!(effect >= kNoEffect)) {
            outcome.undetermined[c] = true;
            outcome.undeterminedWhy[c] = "changing it does not change the residuals";
        } else {
            kept.push_back(c);
        }
    }
    for (;;) {
        const Eigen::Index m = static_cast<Eigen::Index>(kept.size());
        if (m < 2) return;
        // On columns scaled to unit length, so that units do not decide.
        Eigen::MatrixXd g(m, m);
        for (Eigen::Index i = 0; i < m; ++i) {
            for (Eigen::Index j = 0; j < m; ++j) {
                const size_t a = kept[static_cast<size_t>(i)];
                const size_t b = kept[static_cast<size_t>(j)];
                g(i, j) = dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
            }
        }
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(g);
        const Eigen::VectorXd values = eigen.eigenvalues();  // ascending
        if (values(0) > kRankRatio * values(m - 1)) return;
        const Eigen::VectorXd null = eigen.eigenvectors().col(0);
        std::vector<size_t> group;
        for (Eigen::Index i = 0; i < m; ++i) {
            if (std::fabs(null(i)) > 0.1) group.push_back(static_cast<size_t>(i));
        }
        if (group.size() < 2) return;
        // The first of the group stays fitted; the last is fixed, then look again.
        const size_t fixed = kept[group.back()];
        outcome.undetermined[fixed] = true;
        outcome.undeterminedWhy[fixed] = "it only moves together with " + labels[kept[group.front()]];
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(group.back()));
    }
}

// Standard errors and correlation of the fitted constants, the others held.
void computeUncertainty(ceres::Problem& problem, double* block, size_t residuals, SolverOutcome& outcome) {
    const size_t n = outcome.constants.size();
    outcome.standardErrors.assign(n, NAN);
    outcome.correlation.assign(n * n, NAN);
    size_t fitted = 0;
    for (bool u : outcome.undetermined) fitted += u ? 0 : 1;
    if (fitted == 0) {
        outcome.uncertaintyNote = "no constant is determined";
        return;
    }
    if (residuals <= fitted) {
        outcome.uncertaintyNote = "no more residuals than constants";
        return;
    }
    ceres::Covariance::Options options;
    options.algorithm_type = ceres::DENSE_SVD;
    ceres::Covariance covariance(options);
    std::vector<std::pair<const double*, const double*>> blocks = {{block, block}};
    if (!covariance.Compute(blocks, &problem)) {
        outcome.uncertaintyNote = "the covariance could not be computed (the constants are not independent)";
        return;
    }
    std::vector<double> c(n * n, 0.0);
    covariance.GetCovarianceBlock(block, block, c.data());
    // Ceres gives (J'J)^-1 of the scaled residuals; their variance makes it the estimate's.
    const double variance = outcome.finalCost / static_cast<double>(residuals - fitted);
    for (size_t i = 0; i < n; ++i) {
        if (!outcome.undetermined[i]) outcome.standardErrors[i] = std::sqrt(std::max(0.0, variance * c[i * n + i]));
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (outcome.undetermined[i] || outcome.undetermined[j]) continue;
            const double d = std::sqrt(c[i * n + i] * c[j * n + j]);
            outcome.correlation[i * n + j] = d > 0 ? c[i * n + j] / d : NAN;
        }
    }
}

}  // namespace

bool solveConstants(const SolverInput& input, const std::vector<double>& start, SolverOutcome& outcome,
                    std::string& error) {
    size_t residualCount = 0;
    double total = 0;
    for (const SolverPart& part : input.parts) {
        residualCount += part.data->size();
        for (double w : part.data->weights) total += part.weight * w;
    }
    if (residualCount == 0 || start.empty()) {
        error = "nothing to fit";
        return false;
    }
    auto* functor = new TraceResiduals{&input, {}, {}};
    for (const SolverPart& part : input.parts) {
        for (double w : part.data->weights)
            functor->scale.push_back(total > 0 ? std::sqrt(part.weight * w / total) : 0.0);
    }

    ceres::NumericDiffOptions diff;
    auto* cost =
        new ceres::DynamicNumericDiffCostFunction<TraceResiduals, ceres::CENTRAL>(functor, ceres::TAKE_OWNERSHIP, diff);
    cost->AddParameterBlock(static_cast<int>(start.size()));
    cost->SetNumResiduals(static_cast<int>(residualCount));

    outcome.constants = start;
    ceres::Problem problem;
    problem.AddResidualBlock(cost, nullptr, outcome.constants.data());
    const size_t n = start.size();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> low(n, -inf), high(n, inf);
    for (size_t c = 0; c < n; ++c) {
        if (c < input.lower.size() && std::isfinite(input.lower[c])) {
            low[c] = input.lower[c];
            problem.SetParameterLowerBound(outcome.constants.data(), static_cast<int>(c), low[c]);
        }
        if (c < input.upper.size() && std::isfinite(input.upper[c])) {
            high[c] = input.upper[c];
            problem.SetParameterUpperBound(outcome.constants.data(), static_cast<int>(c), high[c]);
        }
    }

    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = input.maxIterations;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    ProgressLine progress(input.progress && isatty(STDERR_FILENO) == 1);
    options.callbacks.push_back(&progress);

    // The configured constants first, then perturbed ones: anywhere within
    // both bounds where there are two, else by up to their own size (at least
    // 1) either way. A fixed seed, so that a run repeats.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> best;
    ceres::Solver::Summary summary;
    double bestCost = inf;
    const int starts = std::max(1, input.starts);
    for (int s = 0; s < starts; ++s) {
        for (size_t c = 0; c < n; ++c) {
            double v = start[c];
            if (s > 0) {
                v = std::isfinite(low[c]) && std::isfinite(high[c])
                        ? low[c] + (high[c] - low[c]) * (unit(random) + 1) / 2
                        : start[c] + unit(random) * std::max(std::fabs(start[c]), 1.0);
            }
            outcome.constants[c] = std::min(std::max(v, low[c]), high[c]);
        }
        ceres::Solver::Summary one;
        ceres::Solve(options, &problem, &one);
        const bool failed = one.termination_type == ceres::FAILURE || one.termination_type == ceres::USER_FAILURE;
        outcome.startCosts.push_back(failed ? NAN : 2 * one.final_cost);
        if (s == 0) outcome.initialCost = 2 * one.initial_cost;
        outcome.seconds += one.total_time_in_seconds;
        if ((!failed && 2 * one.final_cost < bestCost) || (s == 0)) {
            if (!failed) bestCost = 2 * one.final_cost;
            best = outcome.constants;
            summary = one;
            outcome.bestStart = s;
        }
    }
    outcome.constants = best;
    progress.clear();

    outcome.converged = summary.termination_type == ceres::CONVERGENCE;
    outcome.failed = summary.termination_type == ceres::FAILURE || summary.termination_type == ceres::USER_FAILURE;
    // Iteration 0 is the evaluation at the start.
    outcome.iterations = summary.iterations.empty() ? 0 : static_cast<int>(summary.iterations.size()) - 1;
    outcome.reason = summary.message;
    outcome.finalCost = 2 * summary.final_cost;
    if (outcome.failed) return true;

    // What the residuals do not measure goes back to where it started and
    // stays there while the rest is fitted again.
    findUndetermined(jacobianColumns(problem, start.size()), outcome.constants, input.labels, outcome);
    std::vector<int> held;
    for (size_t c = 0; c < start.size(); ++c) {
        if (outcome.undetermined[c]) held.push_back(static_cast<int>(c));
    }
    if (!held.empty()) {
        for (int c : held) outcome.constants[static_cast<size_t>(c)] = start[static_cast<size_t>(c)];
        if (held.size() < start.size()) {
            problem.SetManifold(outcome.constants.data(),
                                new ceres::SubsetManifold(static_cast<int>(start.size()), held));
            ceres::Solver::Summary again;
            ceres::Solve(options, &problem, &again);
            outcome.converged = again.termination_type == ceres::CONVERGENCE;
            outcome.iterations += again.iterations.empty() ? 0 : static_cast<int>(again.iterations.size()) - 1;
            outcome.reason = again.message;
            outcome.finalCost = 2 * again.final_cost;
            outcome.seconds += again.total_time_in_seconds;
        } else {
            double heldCost = 0;
            problem.Evaluate(ceres::Problem::EvaluateOptions(), &heldCost, nullptr, nullptr, nullptr);
            outcome.finalCost = 2 * heldCost;
        }
    }
    computeUncertainty(problem, outcome.constants.data(), residualCount, outcome);
    return true;
}

}  // namespace replay
