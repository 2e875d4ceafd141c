/*
 * Runs one hold-to-talk test at a time and publishes where it stands. setActive installs a key
 * monitor whose press reaches keyDown, which records and streams the microphone; the release
 * reaches keyUp, which hands the stream to the finishTest coroutine to wait for the text. stopTest
 * is the shared way out for a timeout, a lost focus, a changed hotkey and leaving the step. It
 * raises run_, and a coroutine that resumes with an older number leaves without touching the
 * state.
 */
#include "UI/Onboarding/OnboardingHotkeyViewModel.h"

#include <QVariantMap>

#include "Cloud/AuthManager.h"
#include "Dictation/HotkeyMonitor.h"
#include "Log/Log.h"
#include "Recording/DeviceManager.h"
#include "Settings/AppSettings.h"
#include "Transcription/StreamSession.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Onboarding/LocalHotkeyMonitor.h"

namespace vesk {
namespace {

void removeQuietly(const std::optional<std::filesystem::path> &file)
{
    if (!file)
        return;
    // With an error_code, remove() reports a file it cannot delete there instead of throwing, so
    // teardown, which the destructor also runs, carries on.
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
}

/// Spaces and tabs off both ends; line breaks stay.
QString trimmedOfBlanks(const QString &text)
{
    // The text kept is [begin, end). For "  hi\t", five characters long, begin moves to 2 and end
    // to 4, and mid(2, 2) gives "hi"; blanks alone leave an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// The parameter is moved from at once, so the later members read services_ instead, which relies
// on services_ being declared before them.
OnboardingHotkeyViewModel::OnboardingHotkeyViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , log_(log::logger("com.getvesk.dictation", "OnboardingHotkeyTest"))
    , language_(services_.transcriber)
    , recorder_(services_.recorder)
    , timeout_(services_.timers([this] { abandon("the test took too long"); }))
{
    connect(&services_.settings, &AppSettings::dictationHotkeyChanged, this,
            &OnboardingHotkeyViewModel::settingsHotkeyChanged);
}

OnboardingHotkeyViewModel::~OnboardingHotkeyViewModel()
{
    // Takes the same way out as leaving the step, so onListening hears false if the step was still
    // active.
    setActive(false);
}

QVariantList OnboardingHotkeyViewModel::hotkeys() const
{
    const DictationHotkey current = services_.settings.dictationHotkey();
    QVariantList rows;
    for (const DictationHotkeyInfo &entry : allDictationHotkeys())
        rows.append(QVariantMap{{QStringLiteral("symbol"), symbol(entry.hotkey)},
                                {QStringLiteral("name"), displayName(entry.hotkey)},
                                {QStringLiteral("selected"), entry.hotkey == current}});
    return rows;
}

QString OnboardingHotkeyViewModel::statusText() const
{
    switch (state_) {
    case TestState::Idle:
        // X11 never reports fn: holding it would test nothing.
        if (services_.settings.dictationHotkey() == DictationHotkey::fn)
            return HotkeyMonitor::fnUnavailableError;
        return QStringLiteral("Hold %1 to test").arg(symbol(services_.settings.dictationHotkey()));
    case TestState::Pressed:
        return QStringLiteral("Listening\u2026");
    case TestState::Transcribing:
        return QStringLiteral("Transcribing\u2026");
    case TestState::Result:
        // keyDown clears the result while the state is still Result, and testChanged goes out in
        // between; the text then reads empty for that moment.
        return result_.value_or(QString());
    }
    return {};
}

QString OnboardingHotkeyViewModel::testSymbol() const
{
    return state_ == TestState::Transcribing ? QStringLiteral("ellipsis") : QStringLiteral("mic.fill");
}

void OnboardingHotkeyViewModel::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    if (!active) {
        // The test's own key monitor goes before onListening(false), and in the other direction
        // onListening(true) comes before install(), so the two listeners never overlap.
        teardown();
        if (services_.onListening)
            services_.onListening(false);
        return;
    }
    if (services_.onListening)
        services_.onListening(true);
    // A test torn down half-way is not shown as still running when the step comes back.
    if (state_ == TestState::Pressed || state_ == TestState::Transcribing)
        setState(TestState::Idle);
    install();
}

void OnboardingHotkeyViewModel::selectHotkey(int index)
{
    const auto &table = allDictationHotkeys();
    if (index < 0 || std::size_t(index) >= table.size())
        return;
    // Nothing is updated here: the settings' change signal leads to settingsHotkeyChanged, which
    // also serves changes made elsewhere.
    services_.settings.setDictationHotkey(table[std::size_t(index)].hotkey);
}

void OnboardingHotkeyViewModel::settingsHotkeyChanged()
{
    emit hotkeyChanged();
    if (!active_) {
        emit testChanged();
        return;
    }
    setResult(std::nullopt);
    setState(TestState::Idle);
    // Needed even when the test was already idle: setState then emits nothing, yet the status text
    // names the new key.
    emit testChanged();
    install();
}

void OnboardingHotkeyViewModel::install()
{
    teardown();
    // The monitor is tied to the key read here, so a changed hotkey needs a new install().
    const unsigned scanCode = info(services_.settings.dictationHotkey()).x11Keycode;
    monitor_ = std::make_unique<LocalHotkeyMonitor>(
        scanCode, [this](bool down) { down ? keyDown() : keyUp(); },
        [this] {
            // Once the key is up the text can arrive without the focus, so only a held key ends
            // the test.
            if (state_ == TestState::Pressed)
                abandon("the focus left the application while the key was held");
        });
}

void OnboardingHotkeyViewModel::teardown()
{
    monitor_.reset();
    stopTest();
}

void OnboardingHotkeyViewModel::stopTest()
{
    // The chunks have all reached the session once stop() returns; only then may it go.
    removeQuietly(recorder_.stop());
    // If run 4 is waiting for its text, this makes it 5, and finishTest, still holding 4, drops
    // its outcome.
    ++run_;
    timeout_->stop();
    for (std::shared_ptr<StreamSession> *session : {&session_, &finishing_}) {
        if (*session)
            (*session)->cancel();
        session->reset();
    }
}

void OnboardingHotkeyViewModel::keyDown()
{
    // A repeated press while the key is held, or one while the last text is awaited, starts
    // nothing.
    if (state_ != TestState::Idle && state_ != TestState::Result)
        return;
    ++run_;
    setResult(std::nullopt);
    setState(TestState::Pressed);
    // From the press: a key held on and on ends the test as surely as a text that never comes.
    timeout_->start(std::chrono::duration_cast<std::chrono::milliseconds>(testTimeout), false);

    const std::optional<AudioInputDevice> device = services_.devices.deviceForCapture();
    if (!device) {
        // The state stays Pressed without a session; the release then passes null to finishTest,
        // which returns to idle.
        log_->info("test press: no microphone");
        return;
    }
    // The session goes when the last of the test, the chunk callback and the finishing task
    // lets go of it, on the UI thread where it lives.
    std::shared_ptr<StreamSession> session(new StreamSession(services_.timers),
                                           [](StreamSession *session) { session->deleteLater(); });
    session_ = session;
    recorder_.setMicGain(services_.micGain());
    try {
        recorder_.start(*device);
    } catch (const DictationRecorderError &error) {
        // The stream still runs, without audio: its answer is the test's outcome.
        log_->warn("test recording failed to start: {}", error.what());
    }
    recorder_.setOnAudioChunk([session](const QByteArray &chunk) { session->send(chunk); });
    session->connect(services_.transcriber.selectedLanguage(), services_.settings.proxyBaseURL(),
                     services_.auth.bearerToken(), {});
}

void OnboardingHotkeyViewModel::keyUp()
{
    // After a timeout or a lost focus the state is already Idle, and the late release is ignored.
    if (state_ != TestState::Pressed)
        return;
    // The test stores nothing: its recording goes as soon as the audio is all in the stream.
    removeQuietly(recorder_.stop());
    setState(TestState::Transcribing);
    // Kept in finishing_ so stopTest can still cancel it, and set before the call because the
    // coroutine starts at once and, with no session, runs to its end there.
    finishing_ = std::exchange(session_, nullptr);
    finishTest(QPointer(this), run_, finishing_);
}

// Static, with a QPointer, because the view model may be destroyed during the wait; its own
// reference keeps the session alive until then.
QCoro::Task<> OnboardingHotkeyViewModel::finishTest(QPointer<OnboardingHotkeyViewModel> self, int run,
                                                   std::shared_ptr<StreamSession> session)
{
    std::optional<QString> text;
    if (session) {
        try {
            text = co_await session->finish();
        } catch (const std::exception &error) {
            if (self)
                self->log_->info("test stream failed: {}", error.what());
        }
    }
    if (!self || self->run_ != run)
        co_return;
    OnboardingHotkeyViewModel &test = *self;
    test.timeout_->stop();
    test.finishing_.reset();
    if (text)
        text = trimmedOfBlanks(*text);
    // The result is set before the state, so the text is there when Result is announced. " Hello.
    // " ends as Result with "Hello."; blanks alone, or a failed stream, end as Idle.
    test.setResult(text);
    test.setState(text && !text->isEmpty() ? TestState::Result : TestState::Idle);
}

void OnboardingHotkeyViewModel::abandon(const char *why)
{
    log_->info("test ended unheard: {}", why);
    stopTest();
    setResult(std::nullopt);
    setState(TestState::Idle);
}

void OnboardingHotkeyViewModel::setState(TestState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit testChanged();
}

void OnboardingHotkeyViewModel::setResult(std::optional<QString> result)
{
    if (result == result_)
        return;
    result_ = std::move(result);
    emit testChanged();
}

} // namespace vesk
