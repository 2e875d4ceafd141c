/*
 * Serves the dictation history to QML as a flat list and turns each new set of rows into removals,
 * insertions and in-place changes. setRows() compares ids with the stored rows_, which rowCount()
 * and data() then read, so each change to rows_ sits beside the signal that announces it. The
 * texts a row shows are worked out in data() when a view asks for them. If surviving ids arrive in
 * another order, the whole model is reset instead.
 */
#include "UI/Dictation/DictationRowsModel.h"

#include <set>

#include "Platform/Formatters.h"
#include "Transcription/WhisperTranscriber.h"

namespace vesk {

DictationRowsModel::DictationRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int DictationRowsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a view asks for the children of a row, and rows have none.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DictationRowsModel::data(const QModelIndex &index, int role) const
{
    // The sign is tested before the cast, because a negative row would turn into a huge
    // std::size_t.
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size())
        return {};
    const DictationRowState &row = rows_[std::size_t(index.row())];
    const DictationTranscript &transcript = row.entry.transcript;
    // A role outside the enum, such as Qt::DisplayRole, matches no case and ends at the empty
    // QVariant below.
    switch (Role(role)) {
    case IdRole:
        return QString::fromStdString(transcript.id.lowercase());
    case DateTextRole:
        return QString::fromStdString(row.entry.formattedCreatedAt());
    case DurationTextRole:
        return QString::fromStdString(row.entry.formattedAudioDuration());
    case TranscriptionTimeTextRole:
        return format::tenthsOfSeconds(transcript.transcriptionDurationSeconds);
    case TextRole:
        // A text of spaces is shown as it is; only a really empty one is named.
        return transcript.text.empty() ? QStringLiteral("(empty transcript)") : QString::fromStdString(transcript.text);
    case IsEmptyTextRole:
        return transcript.text.empty();
    case LanguageTextRole:
        return languageLabel(transcript.language);
    case ExpandedRole:
        return row.expanded;
    case ToggleSymbolRole:
        return row.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
    case ToggleHelpRole:
        return row.expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand");
    case RetranscribingRole:
        return row.retranscribing;
    }
    return {};
}

QHash<int, QByteArray> DictationRowsModel::roleNames() const
{
    return {
        {IdRole, "dictationId"},
        {DateTextRole, "dateText"},
        {DurationTextRole, "durationText"},
        {TranscriptionTimeTextRole, "transcriptionTimeText"},
        {TextRole, "text"},
        {IsEmptyTextRole, "isEmptyText"},
        {LanguageTextRole, "languageText"},
        {ExpandedRole, "expanded"},
        {ToggleSymbolRole, "toggleSymbol"},
        {ToggleHelpRole, "toggleHelp"},
        {RetranscribingRole, "retranscribing"},
    };
}

void DictationRowsModel::setRows(std::vector<DictationRowState> rows)
{
    // The history keeps its order (newest first), so the rows that stay are in the same order
    // before and after: those that went are removed, those that came are inserted, and the
    // rest change in place. Anything else is a new list.
    std::set<Uuid> incoming;
    for (const DictationRowState &row : rows)
        incoming.insert(row.entry.id());
    // Runs backwards so that an erase does not shift the indexes still to be visited. With A B C
    // stored and D A C incoming, only B goes, leaving A C.
    for (std::size_t i = rows_.size(); i-- > 0;) {
        if (incoming.contains(rows_[i].entry.id()))
            continue;
        beginRemoveRows({}, int(i), int(i));
        rows_.erase(rows_.begin() + std::ptrdiff_t(i));
        endRemoveRows();
    }
    // Filled after the removals, so an id found here but not at its new position has moved.
    std::set<Uuid> staying;
    for (const DictationRowState &row : rows_)
        staying.insert(row.entry.id());
    // Before step i, the first i stored rows already match the incoming ones. A C against D A C
    // inserts D at 0, then finds A at 1 and C at 2.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < rows_.size() && rows_[i].entry.id() == rows[i].entry.id()) {
            if (!(rows_[i] == rows[i])) {
                rows_[i] = rows[i];
                emit dataChanged(index(int(i)), index(int(i)));
            }
        } else if (!staying.contains(rows[i].entry.id())) {
            beginInsertRows({}, int(i), int(i));
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), rows[i]);
            endInsertRows();
        } else {
            // Going from A B to B A ends here at i = 0. The return is required, since `rows` has
            // been moved from and the loop reads it.
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
            return;
        }
    }
}

QString DictationRowsModel::languageLabel(const std::string &code)
{
    const QString text = QString::fromStdString(code);
    for (const auto &language : WhisperTranscriber::availableLanguages()) {
        if (language.code == text)
            return language.displayName;
    }
    return text;
}

} // namespace vesk
