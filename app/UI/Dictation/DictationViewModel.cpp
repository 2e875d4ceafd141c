/*
 * Turns the state of the dictation controller and the stored hotkey into the texts, tints and
 * flags the Dictation page binds to. Apart from its two child view models it caches nothing: every
 * getter reads the controller or the settings anew, so the page is right only as long as the
 * matching change signal is emitted. The constructor wires those signals. Control flows the other
 * way only in selectHotkey, which writes the setting and lets its change signal refresh the page.
 */
#include "UI/Dictation/DictationViewModel.h"

#include "Dictation/DictationController.h"
#include "Settings/AppSettings.h"
#include "Settings/DictationHotkey.h"

namespace vesk {

// The language picker gets the same transcriber as the history, so a language picked here also
// applies to re-transcriptions.
DictationViewModel::DictationViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(services)
    , languagePicker_(services.history.transcriber)
    , history_(services.history)
{
    // The idle status line contains the hotkey's symbol, so a new hotkey has to refresh the status
    // as well as the picker and hint.
    connect(&services_.settings, &AppSettings::dictationHotkeyChanged, this, [this] {
        emit hotkeyChanged();
        emit statusChanged();
    });
    connect(&services_.dictation, &DictationController::stateChanged, this, &DictationViewModel::statusChanged);
    // showsLastText notifies through statusChanged although it also depends on the text, so a new
    // text must emit both signals.
    connect(&services_.dictation, &DictationController::lastTranscriptionChanged, this, [this] {
        emit lastTextChanged();
        emit statusChanged();
    });
}

QStringList DictationViewModel::hotkeyEntries() const
{
    QStringList entries;
    for (const auto &key : allDictationHotkeys()) {
        QString entry = symbol(key.hotkey) + QStringLiteral("  ") + displayName(key.hotkey);
        if (!isAvailable(key.hotkey))
            entry += QStringLiteral(" (unavailable on X11)");
        entries.append(entry);
    }
    return entries;
}

int DictationViewModel::hotkeyIndex() const
{
    // The enum value doubles as the row in the picker. This holds only while the enum's values
    // follow the order of allDictationHotkeys(), because selectHotkey reads an index as a place in
    // that table.
    return int(services_.settings.dictationHotkey());
}

QString DictationViewModel::hotkeyHint() const
{
    const DictationHotkey hotkey = services_.settings.dictationHotkey();
    if (!isAvailable(hotkey))
        return displayName(hotkey) + QStringLiteral(" cannot be detected on X11 \u2014 choose another key.");
    return QStringLiteral("Hold ") + displayName(hotkey) + QStringLiteral(" anywhere to dictate.");
}

QString DictationViewModel::statusText() const
{
    const DictationState &state = services_.dictation.state();
    switch (state.kind) {
    case DictationStateKind::disabled:
        return QStringLiteral("Hotkey requires Accessibility permission.");
    case DictationStateKind::recording:
        return QStringLiteral("Listening\u2026");
    case DictationStateKind::transcribing:
        return QStringLiteral("Transcribing\u2026");
    case DictationStateKind::limitReached:
        return QStringLiteral("Monthly dictation limit reached");
    // An error without a message falls through to the invitation, and statusTint makes the same
    // distinction, so text and colour agree.
    case DictationStateKind::error:
        // The error is what stands between the user and a test: inviting one would mislead.
        if (!state.message.isEmpty())
            return state.message;
        break;
    case DictationStateKind::idle:
        break;
    }
    return QStringLiteral("Hold ") + symbol(services_.settings.dictationHotkey()) + QStringLiteral(" to test");
}

DictationViewModel::Tint DictationViewModel::statusTint() const
{
    const DictationState &state = services_.dictation.state();
    switch (state.kind) {
    case DictationStateKind::recording:
        return Tint::Accent;
    case DictationStateKind::limitReached:
        return Tint::Orange;
    case DictationStateKind::error:
        return state.message.isEmpty() ? Tint::Secondary : Tint::Orange;
    default:
        return Tint::Secondary;
    }
}

bool DictationViewModel::isRecording() const
{
    return services_.dictation.state().kind == DictationStateKind::recording;
}

DictationViewModel::Tint DictationViewModel::micTint() const
{
    switch (services_.dictation.state().kind) {
    case DictationStateKind::recording:
        return Tint::Accent;
    case DictationStateKind::transcribing:
        return Tint::Secondary;
    // Idle, disabled, limit and error all leave the microphone faded; an error or the limit
    // colours only the status line.
    default:
        return Tint::Faded;
    }
}

bool DictationViewModel::showsLastText() const
{
    // Tests for presence, not content: an empty transcription still counts as one.
    return services_.dictation.lastTranscription().has_value() &&
           services_.dictation.state().kind == DictationStateKind::idle;
}

QString DictationViewModel::lastText() const
{
    return services_.dictation.lastTranscription().value_or(QString());
}

void DictationViewModel::selectHotkey(int index)
{
    const auto &keys = allDictationHotkeys();
    // The sign is tested before the cast, since -1 as size_t would become a huge number. With
    // seven keys, 0 to 6 are taken and 7 is ignored.
    if (index < 0 || std::size_t(index) >= keys.size())
        return;
    services_.settings.setDictationHotkey(keys[std::size_t(index)].hotkey);
}

} // namespace vesk
