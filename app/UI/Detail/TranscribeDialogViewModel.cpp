/*
 * Holds the state behind the transcription sheet: the offered choices, the chosen language and the
 * chosen engine. The texts and flags are worked out from that state on every read, so nothing
 * derived can go stale; the setters only have to emit the signal whose properties they affect.
 * User picks arrive through the select methods, and confirm() passes the result to the owner's
 * callback before asking to be closed.
 */
#include "UI/Detail/TranscribeDialogViewModel.h"

#include "Platform/Formatters.h"
#include "UI/Dictation/LanguagePickerViewModel.h"

namespace vesk {

// The engine is read from inputs_, not from the parameter, which has been moved from by then. This
// relies on inputs_ being declared before engine_, as members are initialised in declaration
// order.
TranscribeDialogViewModel::TranscribeDialogViewModel(Inputs inputs, QObject *parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      engine_(inputs_.choices.canLocalTranscribe ? TranscriptionEngine::local : TranscriptionEngine::cloud)
{
}

QVariantList TranscribeDialogViewModel::languageEntries() const
{
    return languageMenuEntries(inputs_.choices.languages);
}

int TranscribeDialogViewModel::languageIndex() const
{
    return languageMenuIndex(inputs_.choices.languages, inputs_.language);
}

QString TranscribeDialogViewModel::languageCaption() const
{
    return QStringLiteral("Setting the spoken language gives the most accurate transcription. Auto-detect is "
                          "convenient but can guess wrong, especially on short or mixed-language audio.");
}

QString TranscribeDialogViewModel::cloudRemainingText() const
{
    const auto &balance = inputs_.choices.cloudBalance;
    if (!balance)
        return {};
    return format::minutesLeft(balance->remainingSeconds);
}

QString TranscribeDialogViewModel::methodCaption() const
{
    const auto &choices = inputs_.choices;
    if (engine_ == TranscriptionEngine::local) {
        return choices.canLocalTranscribe
                   ? QStringLiteral("Free and private \u2014 runs on your computer, nothing is uploaded. Slower, and "
                                    "accuracy depends on the Whisper model you downloaded.")
                   : choices.localDisabledHint;
    }
    return choices.canCloudTranscribe
               ? QStringLiteral("Uses your cloud minutes, but it's fast and the most accurate, with speaker labels.")
               : choices.cloudDisabledHint;
}

QString TranscribeDialogViewModel::confirmTitle() const
{
    return inputs_.hasTranscript ? QStringLiteral("Re-transcribe") : QStringLiteral("Transcribe");
}

bool TranscribeDialogViewModel::engineAvailable() const
{
    return engine_ == TranscriptionEngine::local ? inputs_.choices.canLocalTranscribe
                                                 : inputs_.choices.canCloudTranscribe;
}

void TranscribeDialogViewModel::setChoices(const TranscribeChoices &choices)
{
    // Equal choices emit nothing, so the owner may hand them over as often as it likes.
    if (choices == inputs_.choices)
        return;
    inputs_.choices = choices;
    // Three signals, because new choices reach properties tied to each: the entries and the time
    // left, then the index of the language in the new list, then the caption and the confirm
    // button.
    emit choicesChanged();
    emit languageChanged();
    emit engineChanged();
}

void TranscribeDialogViewModel::selectLanguage(int index)
{
    const auto &languages = inputs_.choices.languages;
    // The range test comes first, so that the lookup after it never leaves the list; with three
    // languages, 3 and -1 both stop here.
    if (index < 0 || index >= int(languages.size()) || languages[size_t(index)].code == inputs_.language)
        return;
    inputs_.language = languages[size_t(index)].code;
    if (inputs_.onLanguage)
        inputs_.onLanguage(inputs_.language);
    emit languageChanged();
}

void TranscribeDialogViewModel::selectCloud(bool cloud)
{
    const auto engine = cloud ? TranscriptionEngine::cloud : TranscriptionEngine::local;
    if (engine == engine_)
        return;
    engine_ = engine;
    emit engineChanged();
}

void TranscribeDialogViewModel::confirm()
{
    // Guards calls that do not come through the disabled button, such as a key press.
    if (!engineAvailable())
        return;
    if (inputs_.onTranscribe)
        inputs_.onTranscribe(inputs_.language, engine_);
    emit closeRequested();
}

void TranscribeDialogViewModel::cancel()
{
    emit closeRequested();
}

} // namespace vesk
