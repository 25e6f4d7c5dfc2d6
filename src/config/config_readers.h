// Attribute readers for configuration elements. They log without a tag.
// Array readers fill a caller-provided array of kMaxConfigArray entries from a
// comma-separated attribute. On a false result the value, the array and the
// count are left as they were.
#pragma once

#include <tinyxml2.h>

#include <string>

constexpr int kMaxConfigArray = 64;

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
bool getPropValueArray<std::string>(tinyxml2::XMLElement* element, const char* name, std::string* values,
                                    int& count);
