// Attribute readers for configuration elements. They log without a tag.
// Array readers fill a caller-provided array of kMaxConfigArray entries from a
// comma-separated attribute. On a false result the value, the array and the
// count are left as they were.
#pragma once

#include <string>

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

constexpr int kMaxConfigArray = 64;

// The readers' number conversions, for tools that explain what they make of a
// text. A piece of a list: leading white space and a sign allowed, what follows
// the number ignored (`end` gets where it stopped); false when no number starts
// the piece or it does not fit. A real piece is decimal only: no "nan", "inf"
// or hexadecimal. A whole int fills the whole text, as getPropValue<int> reads it.
bool parseIntPiece(const char* text, int& value, const char** end);
bool parseRealPiece(const char* text, double& value, const char** end);
bool parseWholeInt(const char* text, int& value);

template <typename T>
bool getPropValue(tinyxml2::XMLElement* element, const char* name, T& value);
template <>
bool getPropValue<int>(tinyxml2::XMLElement* element, const char* name, int& value);
template <>
bool getPropValue<std::string>(tinyxml2::XMLElement* element, const char* name, std::string& value);

template <typename T>
bool getPropValueArray(tinyxml2::XMLElement* element, const char* name, T* values, int& count);
template <>
bool getPropValueArray<int>(tinyxml2::XMLElement* element, const char* name, int* values, int& count);
template <>
bool getPropValueArray<double>(tinyxml2::XMLElement* element, const char* name, double* values, int& count);
template <>
bool getPropValueArray<std::string>(tinyxml2::XMLElement* element, const char* name, std::string* values, int& count);
