// Which peers the mediator registers, by their bundle identifiers.
#include "mediator/MediatorServer.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(MediatorIdentityTest, PeersAreToldApartExactlyAndApplicationsFirst) {
    struct Case {
        const char* id;
        bool main;
        bool helper;
    };
    const Case cases[] = {
        {"app.lorvane.desktop", true, false},
        {"app.lorvane.desktop.osx", true, false},
        {"app.lorvane.desktop.osx.LorvaneHelper", false, true},
        {"com.example.LorvaneHelper", false, true},
        {"app.lorvane.desktop.osx.LorvaneHelper.service", false, false},
        {"App.Lorvane.Desktop", false, false},
        {"app.lorvane.desktop.other", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(MediatorServer::isMainApplication(QString::fromLatin1(c.id)), c.main);
        EXPECT_EQ(MediatorServer::isHelper(QString::fromLatin1(c.id)), c.helper);
    }
}

} // namespace
} // namespace lv
