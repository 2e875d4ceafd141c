#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Models/Transcript.h"

namespace vesk {

class DesktopServices;

/// One transcript as a searchable list of its segments, for a ListView: each row has its
/// start time, its speaker label and sentiment when it has a speaker, and its text. The query
/// narrows the rows to the segments whose text contains it, ignoring case (a query of spaces
/// filters too); every segment keeps its own row, also two that start at the same moment.
/// Clicking a start time copies it in brackets.
class TranscriptViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the detail screen")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
    Q_PROPERTY(QString copyTimestampHelp READ copyTimestampHelp CONSTANT)

public:
    enum Role { TimeRole = Qt::UserRole + 1, SpeakerRole, SentimentRole, ToneRole, TextRole };
    /// The colour of a sentiment.
    enum class Tone { Secondary, Positive, Negative };
    Q_ENUM(Tone)

    explicit TranscriptViewModel(DesktopServices &desktop, QObject *parent = nullptr);

    /// Shows another transcript; the query stays. The same segments again (the item reloaded
    /// for a new title or its notes) leave the rows alone, so that the list keeps its place.
    void setTranscript(const Transcript &transcript);

    QString query() const { return query_; }
    void setQuery(const QString &query);
    int count() const { return int(visible_.size()); }
    QString searchPlaceholder() const { return QStringLiteral("Search transcript"); }
    QString copyTimestampHelp() const { return QStringLiteral("Copy timestamp"); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Puts the row's start time on the clipboard as "[m:ss]" (or "[h:mm:ss]").
    Q_INVOKABLE void copyTimestamp(int row);

    /// "positive" is green, "negative" red, anything else (also "Positive") secondary.
    static Tone tone(const QString &sentiment);

signals:
    void queryChanged();
    void countChanged();

private:
    struct Row {
        QString time;
        QString stamp;
        QString speaker;
        QString sentiment;
        QString text;
        QString foldedText;

        friend bool operator==(const Row &, const Row &) = default;
    };

    void filter();

    DesktopServices &desktop_;
    std::vector<Row> rows_;
    /// Indexes into rows_ of the segments that match the query, in transcript order.
    std::vector<int> visible_;
    QString query_;
};

} // namespace vesk
