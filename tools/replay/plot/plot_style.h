// How the replay's picture shows each model quantity: which junctions are
// temperatures (the °C axis) and which are not (a model number, on an axis of
// their own), and colours that keep neighbouring lines apart.
#pragma once

#include <cstddef>
#include <vector>

class JunctionTempManager;

namespace replay {

// Per junction: true when its inputs lead, through formula selectors and other
// junctions, to a thermal zone. A model vote's number is not a temperature, so
// a junction that only passes a vote on is not one either.
std::vector<bool> temperatureJunctions(const JunctionTempManager& model);
// Per junction: true when its inputs lead to a model vote's number.
std::vector<bool> voteJunctions(const JunctionTempManager& model);

// Colour of the i-th zone line and of the i-th junction line other than the
// counted one (drawn black); neighbours differ in hue.
const char* zoneColour(size_t i);
const char* junctionColour(size_t i);
// Lines of each kind before the colours repeat.
size_t zoneColourCount();
size_t junctionColourCount();

}  // namespace replay
