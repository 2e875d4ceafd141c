/*
 * Serves a list of dictations to a Qt item view, one role for each text or flag a row shows. New
 * content enters through setRows(), which takes the whole list and compares it with the one held:
 * the same ids in the same order are updated row by row, anything else resets the model. The view
 * then reads back through data(), which formats the stored entry at each request, so no formatted
 * text can go stale. The names in roleNames() are what a QML delegate binds to.
 */
#include "UI/DictationRowsModel.h"

#include <algorithm>

#include "Platform/Formatters.h"
#include "Transcription/WhisperTranscriber.h"

namespace vesk {

DictationRowsModel::DictationRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int DictationRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DictationRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size())
        return {};
    const DictationRowState &row = rows_[std::size_t(index.row())];
    const DictationTranscript &transcript = row.entry.transcript;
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
    // Reached by a role that has no case above; the view gets an invalid variant for it.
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
    // With both end iterators std::equal compares the lengths too, so a grown or shortened list
    // counts as different, and the loop below may index both vectors with the same `i`. Going from
    // ids a, b to a, b, c resets; a, b with only b expanded signals row 1 alone.
    const bool sameDictations = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                           [](const DictationRowState &a, const DictationRowState &b) {
                                               return a.entry.id() == b.entry.id();
                                           });
    if (!sameDictations) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i])
            continue;
        // Stored before the signal, because a view may call data() from within dataChanged.
        rows_[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
}

// Looks the code up among the transcriber's languages; a code that is not listed is returned
// unchanged, so the row still shows something.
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
