#include <ceres/ceres.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/calibrate/fit/constant_solver.h"
#include "tools/calibrate/fit/model_run.h"

namespace replay {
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
        for (double w : part.data->weights) functor->scale.push_back(total > 0 ? std::sqrt(part.weight * w / total) : 0.0);
    }

    ceres::NumericDiffOptions diff;
    auto* cost = new ceres::DynamicNumericDiffCostFunction<TraceResiduals, ceres::CENTRAL>(functor, ceres::TAKE_OWNERSHIP,
                                                                                          diff);
    cost->AddParameterBlock(static_cast<int>(start.size()));
    cost->SetNumResiduals(static_cast<int>(residualCount));

    outcome.constants = start;
    ceres::Problem problem;
    problem.AddResidualBlock(cost, nullptr, outcome.constants.data());

    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = input.maxIterations;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    ProgressLine progress(input.progress && isatty(STDERR_FILENO) == 1);
    options.callbacks.push_back(&progress);

    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    progress.clear();

    outcome.converged = summary.termination_type == ceres::CONVERGENCE;
    outcome.failed = summary.termination_type == ceres::FAILURE || summary.termination_type == ceres::USER_FAILURE;
    // Iteration 0 is the evaluation at the start.
    outcome.iterations = summary.iterations.empty() ? 0 : static_cast<int>(summary.iterations.size()) - 1;
    outcome.reason = summary.message;
    outcome.initialCost = 2 * summary.initial_cost;
    outcome.finalCost = 2 * summary.final_cost;
    outcome.seconds = summary.total_time_in_seconds;
    return true;
}

}  // namespace replay
