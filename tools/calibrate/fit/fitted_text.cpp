/*
 * Replaces the fitted constants inside the configuration's own text, then checks the outcome by
 * parsing both the original and the edited text. editFittedText finds each step's attribute value
 * by its path, swaps the pieces and applies the edits. It then resolves the same fit settings in
 * both documents. sameConstants compares the numbers of the fitted steps, and sameDocument
 * compares everything else, so between them a misplaced edit is caught whether it hits a constant
 * or other content.
 */
#include "tools/calibrate/fit/fitted_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "tools/calibrate/fit/config_text.h"

namespace replay {
namespace {

// sameDocument uses the word both to compare nodes and in its message. Kinds not listed share
// "other markup", so two of those differ by their value alone.
const char* kindOf(const tinyxml2::XMLNode* n) {
    if (n->ToElement() != nullptr) return "element";
    if (n->ToText() != nullptr) return "text";
    if (n->ToComment() != nullptr) return "comment";
    if (n->ToDeclaration() != nullptr) return "declaration";
    return "other markup";
}

// Seventeen significant digits tell any two different doubles apart, so a mismatch never shows the
// same number twice; 0.1 prints as 0.10000000000000001.
std::string shownNumber(double v) {
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The document as the daemon's reader makes it of the text.
std::unique_ptr<tinyxml2::XMLDocument> parsed(const std::string& text, std::string& error) {
    // White space in text nodes is kept, so a change of spacing there counts as a difference. The
    // caller must hold the returned document for as long as it uses elements found in it.
    std::unique_ptr<tinyxml2::XMLDocument> doc(new tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE));
    if (doc->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        error = std::string("it does not parse: ") + doc->ErrorStr();
        return nullptr;
    }
    if (doc->FirstChildElement() == nullptr) {
        error = "it has no root element";
        return nullptr;
    }
    return doc;
}

// Every constant of every fitted step as the daemon reads it, against what
// it should be: the fitted text's value where fitted, the original elsewhere.
bool sameConstants(const FitTarget& before, const FitTarget& after, const std::vector<std::string>& texts,
                   std::string& error) {
    // Both targets come from the same settings, so step s is the same step in each. texts is
    // indexed by constant, which requires the caller's target to have been resolved in that same
    // order.
    for (size_t s = 0; s < before.steps.size(); ++s) {
        double was[kMaxConfigArray];
        double now[kMaxConfigArray];
        int wasCount = 0;
        int nowCount = 0;
        const FitStep& step = before.steps[s];
        if (!getPropValueArray<double>(step.element, "input_values", was, wasCount) ||
            !getPropValueArray<double>(after.steps[s].element, "input_values", now, nowCount) || wasCount != nowCount) {
            error = "the input_values of " + step.name + " no longer read as the same number of constants";
            return false;
        }
        for (int i = 0; i < nowCount; ++i) {
            double expected = was[i];
            for (size_t c : step.constants) {
                // The expected value is read from the text written, not from the solver's number,
                // so rounding done when the text was made is no mismatch. With values 1 and 7 and
                // "1.25" for piece 0, the step must read 1.25 and 7.
                if (before.constants[c].piece == static_cast<size_t>(i)) expected = strtod(texts[c].c_str(), nullptr);
            }
            // The comparison is exact, and a NaN on either side is refused, as it equals nothing.
            if (now[i] != expected) {
                error = "the daemon would read " + shownNumber(now[i]) + " for " + step.name + " input_values[" +
                        std::to_string(i) + "] where " + shownNumber(expected) +
                        " was meant (the text edited is not the one the daemon reads)";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Walks the children of both nodes in step and recurses into elements. The two nodes passed in are
// not compared themselves, which suits a call with whole documents. The deepest call that finds a
// difference sets `where`, and the callers above pass it on untouched.
bool sameDocument(const tinyxml2::XMLNode* a, const tinyxml2::XMLNode* b, const SkipAttribute& skip,
                  std::string& where) {
    const tinyxml2::XMLNode* x = a->FirstChild();
    const tinyxml2::XMLNode* y = b->FirstChild();
    const std::string inside = a->ToElement() != nullptr ? " in <" + std::string(a->Value()) + ">" : "";
    for (; x != nullptr && y != nullptr; x = x->NextSibling(), y = y->NextSibling()) {
        // For an element, Value() is its tag name. Equal kinds also mean that y is an element
        // whenever x is, which the attribute loop relies on.
        if (strcmp(kindOf(x), kindOf(y)) != 0 || strcmp(x->Value(), y->Value()) != 0) {
            where = std::string("a ") + kindOf(x) + inside + " changed";
            return false;
        }
        const tinyxml2::XMLElement* e = x->ToElement();
        if (e == nullptr) continue;
        const tinyxml2::XMLAttribute* p = e->FirstAttribute();
        const tinyxml2::XMLAttribute* q = y->ToElement()->FirstAttribute();
        for (; p != nullptr && q != nullptr; p = p->Next(), q = q->Next()) {
            // Skipping waives the value alone; the attribute must still be there, under the same
            // name and in the same place. An empty `skip` waives nothing.
            const bool skipped = skip && skip(e, p->Name());
            if (strcmp(p->Name(), q->Name()) != 0 || (!skipped && strcmp(p->Value(), q->Value()) != 0)) {
                where = "attribute " + std::string(p->Name()) + " of <" + e->Value() + ">" + inside + " changed";
                return false;
            }
        }
        // The loop stops at the end of the shorter list, so anything left over means an attribute
        // was added or removed at the end.
        if (p != nullptr || q != nullptr) {
            where = "the attributes of <" + std::string(e->Value()) + ">" + inside + " changed";
            return false;
        }
        if (!sameDocument(x, y, skip, where)) return false;
    }
    if (x != nullptr || y != nullptr) {
        where = "the children" + (inside.empty() ? std::string(" of the document") : inside) + " changed";
        return false;
    }
    return true;
}

bool editFittedText(const std::string& original, const FitTarget& target, const FitSettings& settings,
                    const std::vector<std::string>& texts, std::string& edited, std::string& error) {
    // Edits from the end of the text backwards keep the earlier positions valid.
    struct Edit {
        TextSpan span;
        std::string text;
    };
    std::vector<Edit> edits;
    for (const FitStep& step : target.steps) {
        std::vector<std::string> path = target.formulaPath(step.junction);
        path.push_back(step.name);
        Edit e;
        std::string problem;
        if (!findAttributeValue(original, path, "input_values", e.span, problem)) {
            error = "cannot place the fitted constants: " + problem;
            return false;
        }
        std::vector<std::pair<size_t, std::string>> pieces;
        for (size_t c : step.constants) pieces.emplace_back(target.constants[c].piece, texts[c]);
        e.text = replacePieces(original.substr(e.span.begin, e.span.end - e.span.begin), pieces);
        edits.push_back(e);
    }
    // Steps come in the order of the request, which need not be the order of the text. If an edit
    // at 100 makes the text 3 characters longer, a span at 400 would be off by 3, so 400 goes
    // first.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.span.begin > b.span.begin; });
    // `edited` is filled before the checks, so after a false return it can hold text that was
    // refused.
    edited = original;
    for (const Edit& e : edits) edited.replace(e.span.begin, e.span.end - e.span.begin, e.text);

    // Read back as the daemon will read it.
    const std::string refused = "the fitted configuration would not give the daemon the fitted constants: ";
    std::string problem;
    std::unique_ptr<tinyxml2::XMLDocument> was = parsed(original, problem);
    // If the original itself does not parse, the edited text is not tried and `problem` keeps the
    // original's reason.
    std::unique_ptr<tinyxml2::XMLDocument> now = was ? parsed(edited, problem) : nullptr;
    if (!now) {
        error = refused + problem;
        return false;
    }
    // Both targets are resolved afresh from text, because ModelRun writes trial values into the
    // document that the caller's target points into.
    FitTarget before;
    FitTarget after;
    if (!resolveFitTarget(was->FirstChildElement(), settings, before, problem) ||
        !resolveFitTarget(now->FirstChildElement(), settings, after, problem) ||
        before.steps.size() != after.steps.size()) {
        error = refused + problem;
        return false;
    }
    if (!sameConstants(before, after, texts, problem)) {
        error = refused + problem;
        return false;
    }
    auto fitted = [&before](const tinyxml2::XMLElement* e, const char* attribute) {
        if (strcmp(attribute, "input_values") != 0) return false;
        for (const FitStep& s : before.steps) {
            // Elements are matched by address, so this works only for elements of `was`;
            // sameDocument must get `was` as its first argument. The input_values of steps not
            // being fitted are still compared.
            if (s.element == e) return true;
        }
        return false;
    };
    if (!sameDocument(was.get(), now.get(), fitted, problem)) {
        error = "the fitted configuration would change more than the fitted constants: " + problem;
        return false;
    }
    return true;
}

}  // namespace replay
