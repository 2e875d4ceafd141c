#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "Dictation/DictationRecorder.h"
#include "Dictation/MicGainProvider.h"
#include "Platform/Timer.h"
#include "UI/Dictation/LanguagePickerViewModel.h"

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class AuthManager;
class DeviceManager;
class LocalHotkeyMonitor;
class StreamSession;
class WhisperTranscriber;

/// The onboarding's last step: the choice of the dictation hotkey and language, and a test of
/// the key. While the key is held in the onboarding window the microphone is recorded and
/// streamed to the cloud service; on release the recognised text is shown. The test has a
/// recorder and stream session of its own (not the dictation controller's), pastes nothing
/// and stores nothing; its recording file is removed on every path, at the latest at the
/// release (the application's quit tears the test down).
///
/// The test listens while the step is active (setActive), and tells onListening so, since the
/// global dictation must not answer the same key meanwhile. A test that has not ended within
/// testTimeout of its press (held too long, or its text not back, also when its stream never
/// connected) returns to idle; so does one whose key is held while the focus leaves this
/// application, whose release would go unseen. A test ended that way, or torn down (another
/// hotkey, the step left), never writes its outcome: its recording stops and its file goes,
/// its stream is cancelled.
class OnboardingHotkeyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the onboarding")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QVariantList hotkeys READ hotkeys NOTIFY hotkeyChanged)
    Q_PROPERTY(vesk::LanguagePickerViewModel *language READ language CONSTANT)
    Q_PROPERTY(TestState testState READ testState NOTIFY testChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY testChanged)
    Q_PROPERTY(QString testSymbol READ testSymbol NOTIFY testChanged)
    Q_PROPERTY(QString getStartedTitle READ getStartedTitle CONSTANT)

public:
    enum class TestState { Idle, Pressed, Transcribing, Result };
    Q_ENUM(TestState)

    /// How long one test may take, from the press to its text.
    static constexpr std::chrono::seconds testTimeout{30};

    struct Services {
        AppSettings &settings;            ///< the hotkey and the service's address
        WhisperTranscriber &transcriber;  ///< the dictation language
        DeviceManager &devices;           ///< the microphone dictation would use
        AuthManager &auth;                ///< the bearer token
        DictationRecorder::Platform recorder;
        MicGainProvider micGain;          ///< the gain dictation records with
        TimerFactory timers;              ///< the test's time-out and its streams'
        /// Told true when the test starts listening for the key and false when it stops.
        std::function<void(bool listening)> onListening;
    };

    explicit OnboardingHotkeyViewModel(Services services, QObject *parent = nullptr);
    ~OnboardingHotkeyViewModel() override;

    QString title() const { return QStringLiteral("Dictation Hotkey"); }
    QString subtitle() const { return QStringLiteral("Hold this key anywhere to start dictating."); }
    /// Each entry: "symbol", "name", "selected", in the order of the hotkey table.
    QVariantList hotkeys() const;
    /// The dictation language.
    LanguagePickerViewModel *language() { return &language_; }
    TestState testState() const { return state_; }
    QString statusText() const;
    /// The microphone badge's symbol.
    QString testSymbol() const;
    QString getStartedTitle() const { return QStringLiteral("Get Started"); }
    std::optional<QString> testResult() const { return result_; }

    /// Starts listening for the hotkey (true) or tears the test down (false).
    void setActive(bool active);

    Q_INVOKABLE void selectHotkey(int index);

signals:
    void hotkeyChanged();
    void testChanged();

private:
    void install();
    void teardown();
    /// Ends the running test without its outcome: the recording stops and its file goes, the
    /// streams are cancelled.
    void stopTest();
    /// The running test ends unheard; the box shows idle.
    void abandon(const char *why);
    void keyDown();
    void keyUp();
    void settingsHotkeyChanged();
    void setState(TestState state);
    void setResult(std::optional<QString> result);
    static QCoro::Task<> finishTest(QPointer<OnboardingHotkeyViewModel> self, int run,
                                    std::shared_ptr<StreamSession> session);

    Services services_;
    std::shared_ptr<spdlog::logger> log_;
    LanguagePickerViewModel language_;
    DictationRecorder recorder_;
    std::unique_ptr<LocalHotkeyMonitor> monitor_;
    std::unique_ptr<Timer> timeout_;
    /// The session of the held key, then of the finishing test.
    std::shared_ptr<StreamSession> session_;
    std::shared_ptr<StreamSession> finishing_;
    /// Counts the tests; a finishing test writes its outcome only while it is the current one.
    int run_ = 0;
    bool active_ = false;
    TestState state_ = TestState::Idle;
    std::optional<QString> result_;
};

} // namespace vesk
