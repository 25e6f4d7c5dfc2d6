// Edits a configuration as text: finds where an attribute's value lies in the
// document as written, so that a changed value can be put in its place while
// every other byte (comments, layout, other values) stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace replay {

struct TextSpan {
    size_t begin = 0;
    size_t end = 0;  // one past the last character
};

// Locates the value (between its quotes) of attribute `attribute` of the element
// reached from the document's root element through `path`, each step the first
// child element of that name, as the daemon looks elements up. False with the
// reason: the document does not parse, an element or the attribute is missing.
bool findAttributeValue(const std::string& text, const std::vector<std::string>& path, const std::string& attribute,
                        TextSpan& value, std::string& error);

// The comma-separated pieces of a list value (the daemon's split: every ',',
// no trimming, a trailing ',' adds no piece), as spans within `value`.
std::vector<TextSpan> listPieces(const std::string& value);

// `value` with piece i replaced by its text for every (i, text) given; the
// commas and the other pieces stay as they are.
std::string replacePieces(const std::string& value, const std::vector<std::pair<size_t, std::string>>& replacements);

// A fitted constant as it is written back: six significant digits at least,
// no exponent for ordinary magnitudes, and text that reads back as the same
// double strtod makes of it.
std::string formatConstant(double value);

}  // namespace replay
