#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "UI/Dictation/DictationHistoryViewModel.h"
#include "UI/Dictation/LanguagePickerViewModel.h"

namespace vesk {

class AppSettings;
class DictationController;

/// The Dictation page: the hotkey and its hint, the dictation language, the test zone that mirrors the dictation
/// controller while the hotkey is held (badge, status line, the last text), and the history.
/// It starts nothing itself: dictation runs in the controller whenever the hotkey is held, and
/// the page writes only the hotkey setting.
class DictationViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString hotkeyLabel READ hotkeyLabel CONSTANT)
    Q_PROPERTY(QStringList hotkeyEntries READ hotkeyEntries CONSTANT)
    Q_PROPERTY(int hotkeyIndex READ hotkeyIndex NOTIFY hotkeyChanged)
    Q_PROPERTY(QString hotkeyHint READ hotkeyHint NOTIFY hotkeyChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(Tint statusTint READ statusTint NOTIFY statusChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY statusChanged)
    Q_PROPERTY(Tint micTint READ micTint NOTIFY statusChanged)
    Q_PROPERTY(bool showsLastText READ showsLastText NOTIFY statusChanged)
    Q_PROPERTY(QString lastText READ lastText NOTIFY lastTextChanged)
    Q_PROPERTY(vesk::LanguagePickerViewModel *languagePicker READ languagePicker CONSTANT)
    Q_PROPERTY(vesk::DictationHistoryViewModel *history READ history CONSTANT)

public:
    /// The colours of the test zone, which the theme maps to its own: the secondary style,
    /// that style faded to 40 %, the accent, orange.
    enum class Tint { Secondary, Faded, Accent, Orange };
    Q_ENUM(Tint)

    struct Services {
        DictationController &dictation;
        AppSettings &settings;
        DictationHistoryViewModel::Services history;
    };

    explicit DictationViewModel(Services services, QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Dictation"); }
    QString hotkeyLabel() const { return QStringLiteral("Hotkey"); }
    /// Each key's symbol, two spaces and its name, in the order of the hotkey table.
    QStringList hotkeyEntries() const;
    int hotkeyIndex() const;
    /// "Hold Right Alt anywhere to dictate."
    QString hotkeyHint() const;
    QString statusText() const;
    Tint statusTint() const;
    bool isRecording() const;
    Tint micTint() const;
    /// The last dictated text, shown only while dictation is idle.
    bool showsLastText() const;
    QString lastText() const;
    /// The language of dictation and of re-transcriptions.
    LanguagePickerViewModel *languagePicker() { return &languagePicker_; }
    DictationHistoryViewModel *history() { return &history_; }

    /// Chooses the hotkey of an entry; the controller follows the setting.
    Q_INVOKABLE void selectHotkey(int index);

signals:
    void hotkeyChanged();
    void statusChanged();
    void lastTextChanged();

private:
    Services services_;
    LanguagePickerViewModel languagePicker_;
    DictationHistoryViewModel history_;
};

} // namespace vesk
