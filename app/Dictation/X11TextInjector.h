#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

#include "Dictation/TextInjector.h"
#include "Platform/X11/X11Connection.h"

class QClipboard;

namespace spdlog {
class logger;
}

namespace vesk {

/// Pastes through the X11 clipboard and a synthetic Ctrl+V sent with XTest.
///
/// A paste on X11 is a conversation: the target asks for the clipboard's text when it sees
/// Ctrl+V. So phrases are pasted one at a time, each once the target has fetched the one
/// before (or after a time-out for targets that never ask), and the saved clipboard comes back
/// only after the last one was fetched. While a modifier key is down (the hotkey is usually
/// still held) the key stroke waits, so that the target never sees Ctrl+Alt+V.
///
/// A dictation that begins before the previous one's clipboard came back keeps the content
/// saved then, so a dictated phrase is never taken for the user's clipboard; and what the user
/// copies during a dictation is not overwritten by the saved content.
class X11TextInjector final : public QObject, public TextInjector {
    Q_OBJECT

public:
    /// Sends the key strokes through a connection of its own; without a display the text is
    /// still put on the clipboard, but nothing pastes it.
    explicit X11TextInjector(QClipboard *clipboard, QObject *parent = nullptr);
    ~X11TextInjector() override;

    void beginStream() override;
    void streamAppend(const QString &text) override;
    void endStream() override;

private:
    /// Every format of the clipboard's content with its bytes, in the clipboard's order.
    using Snapshot = QList<QPair<QString, QByteArray>>;

    Snapshot saveSnapshot() const;
    void restoreSnapshot();
    bool clipboardHoldsPaste() const;
    void pasteNext();
    void pasteFinished(std::uint64_t paste);
    void settle();
    bool modifiersHeld() const;
    bool sendPasteKeys();

    QClipboard *clipboard_;
    std::unique_ptr<x11::X11Connection> connection_;
    std::shared_ptr<spdlog::logger> log_;
    bool streamActive_ = false;
    bool restoreDue_ = false;
    std::optional<Snapshot> snapshot_;
    std::deque<QString> queue_;
    std::uint64_t pasteInFlight_ = 0;
    std::uint64_t lastPaste_ = 0;
    QTimer modifierTimer_;
    QTimer fetchTimer_;
    QTimer restoreTimer_;
};

} // namespace vesk
