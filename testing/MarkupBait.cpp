/*
 * Supplies text that makes a screen fetch an image if it draws the text as markup, and inspects
 * how a window's texts are drawn. MarkupBait counts the connections its loopback server gets,
 * which needs a running event loop. The window checks share one recursive walk from the content
 * item and one test for markup.
 */
#include "testing/MarkupBait.h"

#include <functional>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QTextDocument>

namespace vesk::testing {
namespace {

// The `textFormat` of Text and TextEdit items.
constexpr int plainText = 0;
constexpr int autoText = 2;

bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
}

bool drawnAsMarkup(const QQuickItem *item)
{
    // Under autoText the content decides: "<b>a</b>" counts as markup, "a" does not.
    const int format = item->property("textFormat").toInt();
    return format != plainText && (format != autoText || Qt::mightBeRichText(item->property("text").toString()));
}

void forEachShownTextItem(QQuickItem *item, const std::function<void(QQuickItem *)> &visit)
{
    // A hidden or fully transparent item ends the walk for its children too.
    if (!item || !item->isVisible() || item->opacity() == 0)
        return;
    if (isTextItem(item))
        visit(item);
    for (QQuickItem *child : item->childItems())
        forEachShownTextItem(child, visit);
}

} // namespace

MarkupBait::MarkupBait()
{
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            // The connection is counted and closed unanswered, since being asked is all that
            // matters.
            ++requests_;
            socket->close();
            socket->deleteLater();
        }
    });
    // Without a port given, the system picks a free one, which imageAddress() reads back.
    server_.listen(QHostAddress::LocalHost);
}

QString MarkupBait::imageAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1/x.png").arg(server_.serverPort());
}

QString MarkupBait::around(const QString &name) const
{
    return QStringLiteral("<img src=\"%1\">%2 <b>bold</b> &amp;").arg(imageAddress(), name);
}

QStringList textsDrawnAsMarkup(QQuickWindow *window)
{
    QStringList texts;
    // The popups' items (sheets, dialogs, menus, tooltips) sit in the window's overlay, a child
    // of the content item.
    forEachShownTextItem(window->contentItem(), [&](QQuickItem *item) {
        if (drawnAsMarkup(item))
            texts << item->property("text").toString();
    });
    return texts;
}

bool showsAsText(QQuickWindow *window, const QString &text)
{
    bool shown = false;
    forEachShownTextItem(window->contentItem(), [&](QQuickItem *item) {
        // One plain match is enough, even if another item draws the same text as markup.
        shown = shown || (item->property("text").toString() == text && !drawnAsMarkup(item));
    });
    return shown;
}

} // namespace vesk::testing
