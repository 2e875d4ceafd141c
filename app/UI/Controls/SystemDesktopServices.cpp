/*
 * Hands copying, revealing and opening over to the desktop. Revealing a file first asks a file
 * manager over D-Bus and falls back to opening the parent folder: at once when the bus is not
 * connected, or later when the call comes back as an error. Folders are opened through openUrl, so
 * a launch that is refused is logged in one place.
 */
#include "UI/Controls/SystemDesktopServices.h"

#include <QClipboard>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>

#include "Log/Log.h"

namespace vesk {

SystemDesktopServices::SystemDesktopServices(QDBusConnection bus)
    : bus_(std::move(bus))
    , log_(log::logger("com.getvesk.app", "DesktopServices"))
{
}

void SystemDesktopServices::copyText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

void SystemDesktopServices::revealFile(const std::filesystem::path &file)
{
    const std::filesystem::path folder = file.parent_path();
    if (!bus_.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id. The path therefore goes out as an encoded
    // file URL, where a space becomes %20, and the id stays empty.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, watcher, folder, log = log_] {
                         // The watcher has no parent, so it has to free itself; deleteLater keeps
                         // it usable until this handler is done.
                         watcher->deleteLater();
                         const QDBusPendingReply<> reply = *watcher;
                         if (!reply.isError())
                             return;
                         log->info("reveal: no file manager answered ({}); opening the folder",
                                   reply.error().message().toStdString());
                         openFolder(folder);
                     });
}

void SystemDesktopServices::openFolder(const std::filesystem::path &folder)
{
    openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void SystemDesktopServices::openUrl(const QUrl &url)
{
    if (!QDesktopServices::openUrl(url))
        log_->error("open failed: {}", url.toString().toStdString());
}

} // namespace vesk
