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

struct RunningProgram {
    QString identifier;
    pid_t pid = 0;
    bool operator==(const RunningProgram& other) const = default;
};
// Every marked program, whatever its identifier; marks of ended processes are
// removed on the way. Only our own programs mark themselves.
std::vector<RunningProgram> runningPrograms();

} // namespace lv::launch
