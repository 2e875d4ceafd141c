// The application's composition root importing a file, for the tests of its shutdown:
// composes AppCore, prints "ready" once the one-time library import is done and then, given a
// file, imports it. It runs until it is ended.
#include <cstdio>

#include <QGuiApplication>
#include <qcoro/qcorotask.h>

#include "Core/AppCore.h"
#include "Imports/ImportService.h"
#include "ProbeStart.h"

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
    vesk::testing::setUpProbeApplication();

    vesk::AppCore core(vesk::AppCore::Platform::system());
    vesk::testing::waitForLibraryImport(core);
    std::printf("ready\n");
    std::fflush(stdout);
    if (argc > 1)
        importFile(core, argv[1]);
    return application.exec();
}
