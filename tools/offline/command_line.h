// The tools' command lines on CLI11: options that take numbers through
// numbers.h with the tool's own reason when a value does not fit, and the one
// line a usage error gets ("tool: reason; try --help").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/offline/numbers.h"

namespace offline {

// Says what was wrong with `value`, as the one line the tool prints.
using Reason = std::function<std::string(const std::string& value)>;

// A usage error whose text is the whole reason.
inline CLI::ValidationError usageError(const std::string& reason) { return CLI::ValidationError(reason); }

// --NAME N: a whole number in [minimum, maximum] into `target`.
template <typename T>
CLI::Option* addWhole(CLI::App& app, const std::string& name, T& target, int64_t minimum, int64_t maximum,
                      Reason reason, const std::string& description) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, minimum, maximum, reason](const std::string& value) {
                int64_t v = 0;
                if (!parseWhole(value, minimum, maximum, v)) throw usageError(reason(value));
                target = static_cast<T>(v);
            },
            description)
        ->type_name("N");
}

// --NAME X: a finite number for which `fits` holds, into `target`.
inline CLI::Option* addReal(CLI::App& app, const std::string& name, double& target, std::function<bool(double)> fits,
                            Reason reason, const std::string& description) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, fits, reason](const std::string& value) {
                double v = 0;
                if (!parseReal(value, v) || !fits(v)) throw usageError(reason(value));
                target = v;
            },
            description)
        ->type_name("X");
}

// --help as the tools print it: an option's value named once, its text
// wrapped to `width` columns in all.
class HelpFormatter : public CLI::Formatter {
  public:
    explicit HelpFormatter(size_t column, size_t width = 100) : total(width) { column_width(column); }
    std::string make_option_opts(const CLI::Option* opt) const override {
        return opt->get_type_size() != 0 && !opt->get_type_name().empty() ? " " + opt->get_type_name() : "";
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        const std::string& text = opt->get_description();
        const size_t room = total > get_column_width() + 20 ? total - get_column_width() : 20;
        std::string out;
        size_t lineStart = 0;
        for (size_t pos = 0; pos < text.size();) {
            size_t next = text.find(' ', pos);
            if (next == std::string::npos) next = text.size();
            if (out.size() > lineStart && out.size() - lineStart + 1 + (next - pos) > room) {
                out += '\n';
                lineStart = out.size();
            } else if (out.size() > lineStart) {
                out += ' ';
            }
            out.append(text, pos, next - pos);
            pos = next + 1;
        }
        return out;
    }

  private:
    size_t total;
};

inline void useHelpFormatter(CLI::App& app, size_t column) { app.formatter(std::make_shared<HelpFormatter>(column)); }

// The reason of a CLI11 parse error, in the tools' words.
inline std::string usageReason(const CLI::ParseError& e, const CLI::App& app) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const std::vector<std::string> extra = app.remaining();
        const std::string first = extra.empty() ? std::string("?") : extra.front();
        return first + (first.rfind("-", 0) == 0 ? ": unknown option" : ": unexpected argument");
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::string text = e.what();
        return text.substr(0, text.find(':')) + ": missing value";
    }
    return e.what();
}

}  // namespace offline
