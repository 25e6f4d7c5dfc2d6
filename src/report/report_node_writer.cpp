#include "report/report_node_writer.h"

#include "platform/file_io.h"

bool writeReportNode(const std::string& path, const std::string& text, int& rc) {
    int written = platform::writeNode(path, text);
    rc = written < 0 ? -1 : written;
    // A node that takes only part of the line has not received the report.
    return written >= 0 && static_cast<size_t>(written) == text.size();
}
