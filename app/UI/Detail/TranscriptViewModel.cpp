/*
 * Turns a transcript into rows of ready-made strings and shows those that match the query. Every
 * segment stays in rows_, while visible_ lists the indexes of the matching ones; count(), data()
 * and copyTimestamp() go through visible_, so a row number means the row on screen. A new
 * transcript or a new query rebuilds visible_ through filter(), inside a model reset.
 */
#include "UI/Detail/TranscriptViewModel.h"

#include "UI/Controls/DesktopServices.h"

namespace vesk {

TranscriptViewModel::TranscriptViewModel(DesktopServices &desktop, QObject *parent)
    : QAbstractListModel(parent), desktop_(desktop)
{
}

void TranscriptViewModel::setTranscript(const Transcript &transcript)
{
    // The new rows are built aside first, so that they can be compared with the present ones
    // before any view is disturbed.
    std::vector<Row> rows;
    rows.reserve(transcript.segments.size());
    for (const auto &segment : transcript.segments) {
        const auto speaker = segment.speakerLabel();
        Row row{
            .time = QString::fromStdString(clockTime(segment.startMs)),
            .stamp = QString::fromStdString(timeStamp(segment.startMs)),
            .speaker = speaker ? QString::fromStdString(*speaker) : QString(),
            // A sentiment is shown beside its speaker only.
            .sentiment = speaker && segment.sentiment ? QString::fromStdString(*segment.sentiment) : QString(),
            .text = QString::fromStdString(segment.text),
            .foldedText = {},
        };
        // Lowered once here, so that a change of the query has to lower only the query and not
        // every segment again.
        row.foldedText = row.text.toLower();
        rows.push_back(std::move(row));
    }
    // Compares what is shown and not the transcript itself, so a change that reaches no row causes
    // no reset.
    if (rows == rows_)
        return;
    // rows_ and visible_ must change within the same reset: until filter() has run, the old
    // indexes may point past the end of a shorter rows_.
    beginResetModel();
    rows_ = std::move(rows);
    // Still the old number, although rows_ is already replaced, because count() reads visible_.
    const int before = count();
    filter();
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void TranscriptViewModel::setQuery(const QString &query)
{
    if (query == query_)
        return;
    query_ = query;
    const int before = count();
    beginResetModel();
    filter();
    endResetModel();
    emit queryChanged();
    if (count() != before)
        emit countChanged();
}

// Emits nothing itself; the caller must bracket it with a model reset. With the rows "alpha" and
// "beta", the query "alp" leaves visible_ as {0} and an empty query gives {0, 1}.
void TranscriptViewModel::filter()
{
    visible_.clear();
    const QString folded = query_.toLower();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (folded.isEmpty() || rows_[i].foldedText.contains(folded))
            visible_.push_back(int(i));
    }
}

int TranscriptViewModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant TranscriptViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    // Two steps, from the row on screen to the segment's index and from there to the segment. If
    // visible_ is {2, 5}, row 1 shows rows_[5].
    const Row &row = rows_[size_t(visible_[size_t(index.row())])];
    switch (role) {
    case TimeRole:
        return row.time;
    case SpeakerRole:
        return row.speaker;
    case SentimentRole:
        return row.sentiment;
    case ToneRole:
        return int(tone(row.sentiment));
    case TextRole:
    case Qt::DisplayRole:
        return row.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptViewModel::roleNames() const
{
    return {{TimeRole, "time"}, {SpeakerRole, "speaker"}, {SentimentRole, "sentiment"}, {ToneRole, "tone"},
            {TextRole, "text"}};
}

void TranscriptViewModel::copyTimestamp(int row)
{
    if (row < 0 || row >= count())
        return;
    desktop_.copyText(rows_[size_t(visible_[size_t(row)])].stamp);
}

TranscriptViewModel::Tone TranscriptViewModel::tone(const QString &sentiment)
{
    if (sentiment == QLatin1String("positive"))
        return Tone::Positive;
    if (sentiment == QLatin1String("negative"))
        return Tone::Negative;
    // Also the result for a row without a sentiment, whose string is empty.
    return Tone::Secondary;
}

} // namespace vesk
