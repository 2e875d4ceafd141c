#pragma once

#include <QObject>

class QSocketNotifier;

namespace vesk {

/// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the UI thread. The POSIX handler only
/// writes the signal number into a pipe; a QSocketNotifier reads it in the event loop. Other
/// signals keep their default action. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    /// The handled signals, in the order they are installed.
    static constexpr int handledSignals[] = {15, 2, 1};

    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *notifier_ = nullptr;
};

} // namespace vesk
