#pragma once

#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Transcription/WhisperTranscriber.h"

namespace vesk {

/// The one-row control over the application-wide transcription language, the one dictation
/// uses: the languages of WhisperTranscriber::languagesForPicker(), the selected one marked,
/// and a choice written straight into the model manager (no confirm step). It keeps no state:
/// a selection or preferred set changed elsewhere shows at once. A stored language that is not
/// offered any more marks no entry and stays stored until the user picks another.
class LanguagePickerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that shows the picker")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)

public:
    explicit LanguagePickerViewModel(WhisperTranscriber &transcriber, QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Language"); }
    /// Each entry: "code" and "text" (the language's name).
    QVariantList entries() const;
    /// The entry of the selected language; -1 when it is not offered.
    int currentIndex() const;

    /// Takes the language of an entry; an index outside the entries does nothing.
    Q_INVOKABLE void select(int index);

signals:
    void entriesChanged();
    void currentIndexChanged();

private:
    WhisperTranscriber &transcriber_;
};

/// A language menu's entries: "code" and "text" of each language, in the given order.
QVariantList languageMenuEntries(const std::vector<WhisperTranscriber::Language> &languages);
/// The place of `code` among `languages`; -1 when none has it.
int languageMenuIndex(const std::vector<WhisperTranscriber::Language> &languages, const QString &code);

} // namespace vesk
