#include "app/app/AppDelegate.h"
#include "app/app/LvApplication.h"
#include "app/app/SignalQuit.h"
#include "app/app/SingleInstance.h"

#include <QDir>

#include <csignal>

int main(int argc, char** argv) {
    lv::LvApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList paths = QCoreApplication::arguments().mid(1);
    // The staged bundle: <bundle>/Contents/MacOS/Lorvane.
    const QString bundle = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
    const QString socket = lv::SingleInstance::socketPath(bundle);
    if (lv::SingleInstance::passToRunningInstance(socket, paths))
        return 0;

    lv::AppDelegate::Options options;
    if (const int cap = qEnvironmentVariableIntValue("LV_QUIT_CAP_MS"); cap > 0)
        options.quitCap = std::chrono::milliseconds(cap);
    lv::AppDelegate delegate(options);
    delegate.applicationWillFinishLaunching();

    lv::SingleInstance instance;
    instance.listen(socket);
    QObject::connect(&instance, &lv::SingleInstance::requestReceived, &delegate,
                     &lv::AppDelegate::handleInstanceRequest);
    lv::installQuitSignalHandlers(
        [&delegate](int signal) { delegate.requestQuit(QString::fromLatin1(strsignal(signal))); });

    delegate.applicationDidFinishLaunching();
    delegate.openFiles(paths);
    const int status = app.exec();
    lv::AppDelegate::waitForStyleCatalogue(std::chrono::seconds(10));
    return status;
}
