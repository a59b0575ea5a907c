#pragma once

#include <string>

// Runs as nobody, for whom permission bits count when the suite runs as root. The build may
// lie where nobody cannot reach it (a checkout in a home of mode 700), so nobody runs a copy
// of the program, and its folder is a TempFolder made in the shared /tmp.

// In a forked child: drops root's groups and ids for nobody's; 0, or the errno that failed.
int becomeNobody();

// A copy of the program at binary that nobody may run: in a folder made under /tmp for this
// process, which nobody may enter but not list, removed when the process ends.
const std::string& programCopyForNobody(const std::string& binary);

// Why nobody cannot run the program's copy in folder, as its modes stand; "" when it can,
// and always "" without root, whose runs are its own.
std::string whyNobodyCannotRunIn(const std::string& folder);

// Whether a run as nobody can go ahead in folder; when not, the running test is marked
// skipped, saying why, and the caller leaves that case out.
bool nobodyCanRunIn(const std::string& folder);
