/*
 * Presents the transcriber's offered languages as menu entries and maps between a menu index and a
 * language code. Nothing is cached, so each read asks the transcriber again and its two change
 * signals are simply passed on.
 */
#include "UI/Dictation/LanguagePickerViewModel.h"

#include <QVariantMap>

namespace vesk {

LanguagePickerViewModel::LanguagePickerViewModel(WhisperTranscriber &transcriber, QObject *parent)
    : QObject(parent), transcriber_(transcriber)
{
    // A new set of offered languages can move the selected one without changing it: German drops
    // to index 1 when only it is preferred. The entries are announced first, so the index is read
    // against the new list.
    connect(&transcriber_, &WhisperTranscriber::preferredLanguageCodesChanged, this, [this] {
        emit entriesChanged();
        emit currentIndexChanged();
    });
    connect(&transcriber_, &WhisperTranscriber::selectedLanguageChanged, this,
            &LanguagePickerViewModel::currentIndexChanged);
}

QVariantList LanguagePickerViewModel::entries() const
{
    return languageMenuEntries(transcriber_.languagesForPicker());
}

int LanguagePickerViewModel::currentIndex() const
{
    return languageMenuIndex(transcriber_.languagesForPicker(), transcriber_.selectedLanguage());
}

void LanguagePickerViewModel::select(int index)
{
    const auto languages = transcriber_.languagesForPicker();
    // Also swallows the -1 a menu uses for no entry.
    if (index < 0 || index >= int(languages.size()))
        return;
    transcriber_.selectLanguage(languages[size_t(index)].code);
}

QVariantList languageMenuEntries(const std::vector<WhisperTranscriber::Language> &languages)
{
    QVariantList entries;
    entries.reserve(qsizetype(languages.size()));
    for (const auto &language : languages)
        entries.append(QVariantMap{{QStringLiteral("code"), language.code}, {QStringLiteral("text"), language.displayName}});
    return entries;
}

// Compares codes, not names, and returns the first match.
int languageMenuIndex(const std::vector<WhisperTranscriber::Language> &languages, const QString &code)
{
    for (size_t i = 0; i < languages.size(); ++i) {
        if (languages[i].code == code)
            return int(i);
    }
    return -1;
}

} // namespace vesk
