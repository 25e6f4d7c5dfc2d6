// --traces MANIFEST.csv: the sessions of a fit, one a line as
// PATH,NAME[,WEIGHT]; an optional header line starting "path", blank lines and
// lines starting '#' are skipped; a relative PATH is the manifest's folder's.
#pragma once

#include <string>
#include <vector>

#include "tools/calibrate/calibration_settings.h"

namespace replay {

// False with the line and the reason: unreadable, a line without a name, a
// name used twice or not a plain folder name, a weight that is not above 0.
bool readSessionManifest(const std::string& path, std::vector<SessionSpec>& sessions, std::string& error);

}  // namespace replay
