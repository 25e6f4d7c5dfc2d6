// Writes fitted constants into a configuration's text and proves the result:
// the daemon's reader, given the edited text, must use exactly the fitted
// constants and read everything else as it read the original.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "tools/calibrate/fit/fit_target.h"

namespace replay {

// `original` with texts[i] in place of target.constants[i], into `edited`;
// false with the reason when the constants cannot be placed or when the edited
// text would not change what the daemon reads as asked.
bool editFittedText(const std::string& original, const FitTarget& target, const FitSettings& settings,
                    const std::vector<std::string>& texts, std::string& edited, std::string& error);

// Whether two parsed documents are the same to a reader (node kinds, names,
// values, attributes in order), leaving out the attributes `skip` names on the
// elements of `a`; false with where they first differ.
using SkipAttribute = std::function<bool(const tinyxml2::XMLElement* a, const char* attribute)>;
bool sameDocument(const tinyxml2::XMLNode* a, const tinyxml2::XMLNode* b, const SkipAttribute& skip,
                  std::string& where);

}  // namespace replay
