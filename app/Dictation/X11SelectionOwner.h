#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>

#include "Dictation/SelectionContent.h"
#include "Platform/X11/X11Connection.h"

namespace vesk {

/// Owns X11 selections (CLIPBOARD, PRIMARY) through a connection and a window of its own and
/// hands their content to whoever asks, on the thread it was made on (whose event loop must
/// run; the dictation thread in the application). Each ownership carries a tag, so that
/// a fetch can be told apart from fetches of content offered before it.
class X11SelectionOwner final : public QObject {
    Q_OBJECT

public:
    /// One answered request: a content form handed over, or the list of forms ("TARGETS").
    struct Fetch {
        QByteArray selection;
        QByteArray target;
        std::uint64_t tag = 0;
        /// The X client that asked (the resource base of its requesting window).
        unsigned long client = 0;
        /// The process of that client; 0 when the server cannot tell.
        std::int64_t process = 0;

        /// Whether only the list of forms was asked for.
        bool formats() const { return target == "TARGETS"; }
    };

    /// Without a display it owns nothing.
    explicit X11SelectionOwner(QObject *parent = nullptr);
    ~X11SelectionOwner() override;

    bool isAvailable() const { return connection_ != nullptr; }

    /// Takes the selection ("CLIPBOARD", "PRIMARY") with `content`; false when the server gave
    /// it to someone else or there is no display.
    bool own(const QByteArray &selection, SelectionContent content, std::uint64_t tag);
    /// Gives the selection up when it is still ours with `tag`.
    void release(const QByteArray &selection, std::uint64_t tag);
    /// The tag of what is ours in the selection now; nothing when another client took it.
    std::optional<std::uint64_t> ownedTag(const QByteArray &selection) const;

    /// Runs after a content form or the list of forms was written for a requestor, once the
    /// server has taken the answer: a key stroke sent afterwards reaches the requestor after it.
    std::function<void(const Fetch &)> onFetched;

private:
    struct Owned {
        SelectionContent content;
        std::uint64_t tag = 0;
    };

    void handleEvent(_XEvent &event);
    void serve(const void *request);
    unsigned long atom(const QByteArray &name) const;
    QByteArray atomName(unsigned long atom) const;

    std::unique_ptr<x11::X11Connection> connection_;
    unsigned long window_ = 0;
    std::map<QByteArray, Owned> owned_;
};

/// The X client that made `window`: the resource-ID base that the server gave that client,
/// the same for every window of one connection.
unsigned long x11ClientOf(_XDisplay *display, unsigned long window);

/// The process of the X client that made `window`, as the server knows it (the X-Resource
/// extension); 0 when it cannot tell (a remote client, a server without the extension). One
/// program may talk to the server through several connections: LibreOffice's own X11 toolkit
/// serves the clipboard through one of its own.
std::int64_t x11ProcessOf(_XDisplay *display, unsigned long window);

} // namespace vesk
