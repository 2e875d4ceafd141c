// The application's composition root importing a file, for the tests of its shutdown:
// composes AppCore, prints "ready" once the one-time library import is done and then, given a
// file, imports it. It runs until it is ended.
#include <cstdio>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <qcoro/qcorotask.h>

#include "Core/AppCore.h"
#include "Core/AppLogging.h"
#include "Imports/ImportService.h"
#include "LegacyLibrary/DataMigrator.h"

namespace {

QCoro::Task<> importFile(vesk::AppCore &core, std::filesystem::path file)
{
    try {
        co_await core.importService().importFile(file, core.storage().importsFolder());
        std::printf("imported\n");
    } catch (const vesk::ImportError &error) {
        std::printf("failed %s\n", error.what());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    vesk::installAppLogSinks();

    vesk::AppCore core(vesk::AppCore::Platform::system());
    QElapsedTimer waited;
    waited.start();
    while (!vesk::DataMigrator::isDone(core.repository()) && waited.elapsed() < 10000)
        QThread::msleep(20);
    std::printf("ready\n");
    std::fflush(stdout);
    if (argc > 1)
        importFile(core, argv[1]);
    return application.exec();
}
