#pragma once

#include <QByteArray>
#include <QProcess>

#include "testing/FakeCloudService.h"
#include "testing/PrivateSessionBus.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

/// vesk-app itself (VESK_APP) as a user runs it on the test's X display: a home of its own,
/// signed in against this program's fake cloud service (the token in the scripted Secret
/// Service of VESK_SECRET_SERVICE, on a session bus of its own), the tests' PulseAudio
/// microphone, and its main window on screen on the page it opens with (Profile, whose sign-in
/// fields are made even while signed in). Lives on the test's thread, whose event loop serves
/// the fake service.
class DictationApplication {
public:
    /// Starts the application and waits until it watches the hotkey; throws when it does not.
    DictationApplication();
    /// Ends the application.
    ~DictationApplication();

    DictationApplication(const DictationApplication &) = delete;
    DictationApplication &operator=(const DictationApplication &) = delete;

    FakeCloudService &service() { return service_; }
    /// The application's process id, which is its main thread's (the window's) too.
    qint64 pid() const { return app_.processId(); }
    /// How many lines of the application's log so far hold `text`.
    int logged(const QByteArray &text);
    /// Everything the application has logged so far.
    const QByteArray &log();

private:
    TemporaryFolder folder_;
    PrivateSessionBus bus_;
    QProcess secrets_;
    FakeCloudService service_;
    QProcess app_;
    QByteArray log_;
};

} // namespace vesk::testing
