/*
 * Joins a formula element's two parallel attribute lists into source and offset pairs, and prints
 * such pairs as text.
 */
#include "junction/junction_input_pairs.h"

#include <cstdio>

#include <tinyxml2.h>

#include "config/config_readers.h"

bool readJunctionInputPairs(tinyxml2::XMLElement* node, JunctionInputPairs& pairs) {
    int sources[kMaxConfigArray];
    int offsets[kMaxConfigArray];
    int sourceCount = 0;
    int offsetCount = 0;
    if (!getPropValueArray<int>(node, "input_sensor", sources, sourceCount)) return false;
    if (!getPropValueArray<int>(node, "input_index", offsets, offsetCount)) return false;
    // Lists are matched by position: sources 0,100 with offsets 0,-1 give (0,0) and (100,-1).
    if (sourceCount < 1 || sourceCount != offsetCount) return false;
    pairs.clear();
    pairs.reserve(static_cast<size_t>(sourceCount));
    for (int i = 0; i < sourceCount; ++i) pairs.emplace_back(sources[i], offsets[i]);
    return true;
}

std::string dumpJunctionInputPairs(const JunctionInputPairs& pairs) {
    std::string text;
    char buf[32];
    for (const auto& pair : pairs) {
        // Two 11-character integers plus punctuation need 27 bytes with the terminator, so nothing
        // is cut.
        snprintf(buf, sizeof(buf), "%s(%d,%d)", text.empty() ? "" : " ", pair.first, pair.second);
        text += buf;
    }
    return text;
}
