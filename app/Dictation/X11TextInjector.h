#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include "Dictation/FormatAskers.h"
#include "Dictation/PasteGesture.h"
#include "Dictation/SelectionContent.h"
#include "Dictation/SyntheticKeyLog.h"
#include "Dictation/X11ClipboardReader.h"
#include "Dictation/TextInjector.h"
#include "Dictation/X11SelectionOwner.h"
#include "Platform/X11/X11Connection.h"

namespace spdlog {
class logger;
}

namespace vesk {

/// Pastes through the X11 clipboard and a synthetic key stroke sent with XTest, the one the
/// focused application pastes with (`pasteGestureFor`: Ctrl+V, Ctrl+Shift+V in terminals,
/// Shift+Insert with the PRIMARY selection holding the text too in xterm and rxvt).
///
/// A paste on X11 is a conversation: the target asks for the clipboard's text when it sees the
/// key stroke. So phrases are pasted one at a time, each once the target application has
/// fetched the one before (in any form, through any connection of its process; a fetch by
/// another program, such as a clipboard manager, does not count) and has then asked for
/// nothing more for `fetchQuiet` (some targets fetch one key stroke's text twice), or after a
/// time-out for targets that never ask; the saved clipboard comes back only after the last one
/// was fetched. The phrases are offered with "x-kde-passwordManagerHint" set to "secret",
/// which clipboard managers take as "keep out of the history".
///
/// A target that watches the clipboard asks for its list of forms as soon as the owner
/// changes, and may ignore a paste key that comes before the answer (GNOME Terminal does): the
/// key stroke goes once the target has asked and been answered. Whether an application asks
/// is learnt at its first paste, which waits up to `formatsWait` for the question (a one-time
/// cost per application while it is among those used lately, `FormatAskers`; long enough for a
/// terminal that has just started on a busy machine to ask); later ones wait up to `askerWait`
/// for an application that asked, and not at all for one that did not.
///
/// Before each paste, and again before its key stroke, the focus is looked at again: a phrase
/// is not pasted into another application than the one the stream began in (`onWithheld`
/// runs instead). While the keys held at the beginning (the hotkey) stay down, the key stroke
/// waits, so that the target never sees Ctrl+Alt+V; other modifiers are waited for at most
/// `modifierWait`. A key held on a keyboard cannot be let go through XTest: after that wait the
/// key stroke goes only when the held modifiers are part of it anyway (Control for Ctrl+V,
/// Shift for Shift+Insert), and otherwise the phrase is withheld (`onWithheld`).
///
/// A phrase is pasted only from selections the server gave to this program: with another
/// client holding one, the key stroke would paste that client's content, so the phrase is
/// dropped instead (and logged, as is a saved content that could not be put back).
///
/// The clipboard is saved in the background when the stream begins, while the user speaks,
/// each form bounded in time and size (`readSelection`), and so is the PRIMARY selection when
/// the target pastes it; the first paste waits for them, at most `snapshotTimeout` from when
/// the reading begins (at the beginning of the stream) for both together. Each comes back once the last phrase
/// was fetched, with every form that could be read; a selection whose owner handed over
/// nothing is emptied rather than left holding a phrase. A dictation
/// that begins before the previous one's selections came back keeps the content saved then, so
/// a dictated phrase is never taken for the user's; and what the user copies or selects during
/// a dictation is not overwritten by the saved content.
class X11TextInjector final : public QObject, public TextInjector {
    Q_OBJECT

public:
    /// How long a paste waits for the target to fetch the text.
    static constexpr std::chrono::milliseconds fetchTimeout{2000};
    /// How long the key stroke of the first paste into an application waits, after the
    /// clipboard was taken, for the target to ask for the list of forms.
    static constexpr std::chrono::milliseconds formatsWait{100};
    /// The same for an application known to ask.
    static constexpr std::chrono::milliseconds askerWait{250};
    /// How long after the target's last fetch of a phrase the next one may take its place.
    static constexpr std::chrono::milliseconds fetchQuiet{20};
    /// How long a modifier pressed after the hotkey holds the paste back.
    static constexpr std::chrono::milliseconds modifierWait{2000};
    /// How long the saving of the selections lasts at most, from when it begins.
    static constexpr std::chrono::milliseconds snapshotTimeout{4000};

    /// Sends the key strokes through a connection of its own and notes them in `ownKeys`;
    /// without a display nothing is pasted.
    explicit X11TextInjector(std::shared_ptr<SyntheticKeyLog> ownKeys, QObject *parent = nullptr);
    ~X11TextInjector() override;

    void beginStream() override;
    void streamAppend(const QString &text) override;
    void endStream() override;

private:
    void snapshotRead(std::uint64_t reading, const std::map<QByteArray, ClipboardReadResult> &results);
    void restoreSnapshot();
    /// Whether the selection still holds the last phrase offered in it.
    bool holdsPhrase(const QByteArray &selection) const;
    void pasteNext();
    /// Tells `onWithheld` that a phrase went unpasted, and goes on.
    void withhold(PasteWithheld reason);
    /// Sends the key stroke of the offered paste.
    void sendOffered(std::uint64_t paste);
    /// The target fetched the paste in flight.
    void fetched(std::uint64_t paste);
    void pasteFinished(std::uint64_t paste);
    void settle();
    /// Whether a request came from the target application.
    bool fromTarget(const X11SelectionOwner::Fetch &fetch) const;
    /// The target application, as the applications that ask for the forms are remembered.
    FormatAskers::Application targetKey() const;
    /// The modifier keys held down now, each with its modifier (an Xlib map index).
    std::map<unsigned, int> heldModifierKeys() const;
    /// Whether `gesture` stays the same key stroke with the `held` modifiers down.
    static bool gestureHolds(PasteGesture gesture, const std::map<unsigned, int> &held);
    /// The X client of the focused window; 0 when nothing has the focus. `process` gets its
    /// process, when the server can tell, and `asksFirst` whether it is known to ask for the
    /// forms at a change of owner (`asksForFormatsFirst`).
    unsigned long focusedClient(PasteGesture *gesture = nullptr, std::int64_t *process = nullptr,
                                bool *asksFirst = nullptr) const;
    void sendKey(unsigned keycode, bool down);
    bool sendPasteKeys(PasteGesture gesture);

    std::unique_ptr<x11::X11Connection> connection_;
    X11SelectionOwner owner_;
    std::shared_ptr<SyntheticKeyLog> ownKeys_;
    std::shared_ptr<spdlog::logger> log_;
    bool streamActive_ = false;
    bool restoreDue_ = false;
    /// The user's content of each selection the stream may offer phrases in.
    std::map<QByteArray, ClipboardReadResult> snapshot_;
    std::uint64_t snapshotReading_ = 0;
    bool snapshotPending_ = false;
    /// Where the selections are read (each reading ends within snapshotTimeout).
    QThreadPool readers_;
    std::deque<QString> queue_;
    std::uint64_t lastTag_ = 0;
    /// The tag of the last phrase offered in each selection.
    std::map<QByteArray, std::uint64_t> lastPhrase_;
    /// The paste whose phrase is in the selections and whose key stroke waits for the target
    /// to see the new owner.
    std::uint64_t pasteOffered_ = 0;
    PasteGesture offeredGesture_ = PasteGesture::controlV;
    std::uint64_t pasteInFlight_ = 0;
    unsigned long targetClient_ = 0;
    std::int64_t targetProcess_ = 0;
    /// Whether the applications seen as targets lately ask for the forms when the owner changes.
    FormatAskers asksForFormats_;
    unsigned long streamClient_ = 0;
    std::set<unsigned> hotkeyKeys_;
    std::optional<std::chrono::steady_clock::time_point> modifierWaitStart_;
    QTimer modifierTimer_;
    QTimer formatsTimer_;
    QTimer fetchTimer_;
    QTimer quietTimer_;
    QTimer restoreTimer_;
};

} // namespace vesk
