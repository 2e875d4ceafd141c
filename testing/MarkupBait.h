#pragma once

#include <QString>
#include <QStringList>
#include <QTcpServer>

class QQuickWindow;

namespace vesk::testing {

/// Data that looks like markup, for the screens that show outside text: an image on a web
/// server of its own on loopback, bold text and an entity around a name. A screen that shows
/// the data as it stands draws the tags as text and never asks the server for anything.
class MarkupBait {
public:
    MarkupBait();

    /// "http://127.0.0.1:<port>/x.png", an image on the server.
    QString imageAddress() const;
    /// `name` with the markup around it: `<img src="<imageAddress>">name <b>bold</b> &amp;`.
    QString around(const QString &name) const;
    /// How many connections the server was asked for.
    int requests() const { return requests_; }

private:
    QTcpServer server_;
    int requests_ = 0;
};

/// The texts of the window's shown text items (labels, text edits, control titles, open
/// popups) that are drawn as markup rather than as they stand.
QStringList textsDrawnAsMarkup(QQuickWindow *window);
/// Whether a shown text item of the window shows exactly `text`, as plain text.
bool showsAsText(QQuickWindow *window, const QString &text);

} // namespace vesk::testing
