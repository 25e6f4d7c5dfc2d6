/*
 * Reads a host file in binary mode, so bytes arrive unaltered.
 */
#include "support/host_file.h"

#include <fstream>
#include <sstream>

std::string readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
