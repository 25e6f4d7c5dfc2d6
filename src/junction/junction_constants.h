// Names shared by the junction model, its manager and the boot replay.
#pragma once

constexpr const char* kJunctionTag = "QuonThermal:JunctionTemp";
// Published after every update pass and for every replayed boot row; the damage
// accounting takes one sample per publication.
constexpr const char* kJunctionUpdateStatus = "JunctionTempCalcuUpdate";
