// The one way reports reach their nodes: open write-only, one write of the
// whole text, close.
#pragma once

#include <string>

// True only when every byte of the text was written. rc receives the bytes
// written, or -1 when the node could not be opened or written.
bool writeReportNode(const std::string& path, const std::string& text, int& rc);
