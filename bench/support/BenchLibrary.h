#pragma once

// What the benchmark programs on a library package share: a logger that lets
// only failures through (operations log every id at info level), and the
// opening of a package with its store.

#include "lib/library/LvDbLibrary.h"
#include "lib/util/LvLibLogger.h"

#include <cstdio>
#include <memory>

namespace lv::bench {

class ErrorsOnlyLogger final : public LvLibLogger {
public:
    void error(const QString& m) override { fprintf(stderr, "%s\n", qPrintable(m)); }
    void warn(const QString&) override {}
    void info(const QString&) override {}
    void debug(const QString&) override {}
    void verbose(const QString&) override {}
};

// The library opens with its store, as in the application; no merging.
inline std::shared_ptr<LvDbLibrary> openWithStore(const QString& package) {
    LvDbHooks hooks;
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    return LvDbLibrary::open(package);
}

} // namespace lv::bench
