// Whole files of the host, for tests that read what a process wrote.
#pragma once

#include <string>

// The file's bytes; empty when it cannot be read.
std::string readHostFile(const std::string& path);
