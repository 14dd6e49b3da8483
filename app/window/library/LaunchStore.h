#pragma once

#include "lib/store/Store.h"
#include "lib/util/Loadable.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace lv {

struct LaunchData {
    struct RecentDocument {
        QString url;
        QString id() const { return url; }
        bool operator==(const RecentDocument&) const = default;
    };
    std::vector<RecentDocument> recents;
    // isLoading carries the path being opened (none while creating or while the
    // open panel asks), loaded the opened library's path.
    Loadable<QString> opening;
};

// The launch window's model: the recent libraries (checked every 2 seconds and
// after each open) and the state of the open or creation under way. Main thread.
class LaunchStore final : public Store, public std::enable_shared_from_this<LaunchStore> {
public:
    static std::shared_ptr<LaunchStore> make();
    ~LaunchStore() override;

    Module<LaunchData>& defaultModule() const { return *defaultModule_; }
    LaunchData value() const { return defaultModule_->value(); }

    // The library at url, or the one picked in the open panel.
    void open(std::optional<QString> url);
    void newLibrary();
    void checkRecent();

private:
    LaunchStore();
    void start();
    void succeed(const QString& fileURL);
    void fail(const class Error& error);

    std::shared_ptr<Module<LaunchData>> defaultModule_;
    std::unique_ptr<QTimer> checkRecentTimer_;
};

} // namespace lv
