// Input pairs of a selector or junction formula: (source number, history offset).
// Sources: 0..99 real inputs, 100..999 selectors (numbered from 100), 1000 and
// above junction temperatures (from 1000); negative names no source. Offset 0 is
// the current pass, -1 the previous one, and so on.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

constexpr int kVirtualSensorSourceBase = 100;
constexpr int kJunctionTempSourceBase = 1000;

using JunctionInputPairs = std::vector<std::pair<int, int>>;

// Reads "input_sensor" and "input_index" of the element; false unless both lists
// were read and have the same length (pairs untouched then).
bool readJunctionInputPairs(tinyxml2::XMLElement* node, JunctionInputPairs& pairs);

// "(s,d) (s,d) ..." for dumpInfo texts.
std::string dumpJunctionInputPairs(const JunctionInputPairs& pairs);
