// vesk-fake-cloud: the fake cloud service on loopback, for running the application by hand
// with "stt.proxyBaseURL" pointing at it. One account exists from the start.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "testing/FakeCloudService.h"

// Runs the fake service as a process of its own: it checks the port, binds the service to
// loopback, registers one account and then serves from the event loop. Exit status 2 stands for a
// bad port value, 1 for a port that could not be bound.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fake of the Vesk cloud service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port to listen on."),
                                        QStringLiteral("N"), QStringLiteral("8787"));
    parser.addOption(portOption);
    parser.process(application);

    bool valid = false;
    const uint port = parser.value(portOption).toUInt(&valid);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // toUInt() accepts numbers beyond 16 bits, so the range is checked before the cast below,
    // which would turn 65537 into port 1.
    if (!valid || port > 65535) {
        err << "vesk-fake-cloud: --port needs a number from 0 to 65535\n";
        return 2;
    }
    vesk::testing::FakeCloudService service;
    if (!service.listen(quint16(port))) {
        err << "vesk-fake-cloud: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    service.addAccount(QStringLiteral("user@example.com"), QStringLiteral("password"));
    out << "listening on " << service.baseURL() << " (account user@example.com / password)\n";
    out.flush();
    return application.exec();
}
