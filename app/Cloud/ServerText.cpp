#include "Cloud/ServerText.h"

namespace vesk::cloud {
namespace {

// Long enough for any sentence a service writes, short enough for an error line; an error
// page of a misconfigured proxy is cut here.
constexpr qsizetype maximumShownCharacters = 300;

} // namespace

QString withoutControlCharacters(QString text)
{
    for (QChar &c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return text;
}

QString shownServerText(QString text)
{
    text = withoutControlCharacters(std::move(text));
    if (text.size() > maximumShownCharacters) {
        // Room for the ellipsis.
        qsizetype cut = maximumShownCharacters - 1;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

} // namespace vesk::cloud
