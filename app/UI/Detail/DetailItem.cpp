/*
 * Turns a recording or an import into the same set of ready-made texts, so that code using the
 * result need not tell them apart; the kind is kept for wording that differs.
 */
#include "UI/Detail/DetailItem.h"

#include "Files/Recording.h"
#include "Imports/ImportedItem.h"
#include "Platform/Formatters.h"

namespace vesk {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

} // namespace

DetailItem DetailItem::of(const Recording &recording)
{
    // Formatted once, because the title's placeholder and the start of the caption show the same
    // date.
    const QString date = format::mediumDateTime(recording.dateTime());
    return {
        .kind = Kind::recording,
        .id = recording.id,
        .title = recording.title,
        .hasTranscript = recording.hasTranscript,
        .displayName = recording.displayName(),
        .titlePlaceholder = date,
        .caption = date + separator + recording.formattedDuration() + separator + format::fileSize(recording.size),
        .file = recording.url,
    };
}

// The original file name takes the date's place as placeholder and start of the caption; the
// import date comes last.
DetailItem DetailItem::of(const ImportedItem &item)
{
    return {
        .kind = Kind::import,
        .id = item.id,
        .title = item.title,
        .hasTranscript = item.hasTranscript,
        .displayName = item.displayName(),
        .titlePlaceholder = item.originalFilename,
        .caption = item.originalFilename + separator + item.formattedDuration() + separator
                   + format::mediumDateTime(item.importedAtTime()),
        .file = item.originalURL,
    };
}

QString DetailItem::transcribeDialogTitle() const
{
    const QString noun = kind == Kind::recording ? QStringLiteral("recording") : QStringLiteral("import");
    // A recording with a transcript gives "Re-transcribe recording", an import without one
    // "Transcribe import".
    return (hasTranscript ? QStringLiteral("Re-transcribe ") : QStringLiteral("Transcribe ")) + noun;
}

} // namespace vesk
