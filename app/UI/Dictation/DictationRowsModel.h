#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "Models/DictationTranscript.h"

namespace vesk {

/// One row of the dictation history: the dictation and what the list decided about it.
struct DictationRowState {
    DictationEntry entry;
    bool expanded = false;
    bool retranscribing = false;

    friend bool operator==(const DictationRowState &a, const DictationRowState &b)
    {
        return a.entry.folder == b.entry.folder && a.entry.transcript == b.entry.transcript &&
               a.expanded == b.expanded && a.retranscribing == b.retranscribing;
    }
};

/// The rows of the dictation history with every text a row shows. Changes arrive as rows
/// removed, inserted and changed in place, so that the rows that stay (a running
/// re-transcription, an open player) are not rebuilt under the user.
class DictationRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the dictation history")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DateTextRole,
        DurationTextRole,
        TranscriptionTimeTextRole,
        TextRole,
        IsEmptyTextRole,
        LanguageTextRole,
        ExpandedRole,
        ToggleSymbolRole,
        ToggleHelpRole,
        RetranscribingRole,
    };

    explicit DictationRowsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<DictationRowState> &rows() const { return rows_; }
    void setRows(std::vector<DictationRowState> rows);

    /// The display name of a transcript's language code; any code the catalogue does not know
    /// (the empty one too) is shown as it is.
    static QString languageLabel(const std::string &code);

private:
    std::vector<DictationRowState> rows_;
};

} // namespace vesk
