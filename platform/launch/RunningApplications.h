#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

namespace lv::launch {

// Marks this process as a running program with the identifier, until it ends: it
// holds an flock on "<runtime>/running/<identifier>.<pid>". False when the mark
// cannot be made.
bool registerRunningApplication(const QString& identifier);

// The processes that hold such a mark for the identifier. Marks of ended
// processes are removed on the way.
std::vector<pid_t> runningApplications(const QString& identifier);

} // namespace lv::launch
