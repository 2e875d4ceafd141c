#include "Dictation/X11TextInjector.h"

#include <chrono>
#include <functional>

#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Log/Log.h"

namespace vesk {

namespace {

/// The text of one paste; tells when the target fetches it.
class PasteMimeData final : public QMimeData {
public:
    PasteMimeData(const QString &text, std::function<void()> onFetched)
        : onFetched_(std::move(onFetched))
    {
        setText(text);
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        // Called while the selection request is served: act only once it has been answered.
        QMetaObject::invokeMethod(const_cast<PasteMimeData *>(this), onFetched_, Qt::QueuedConnection);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::function<void()> onFetched_;
};

/// From the last fetched paste to the restore of the saved clipboard.
constexpr std::chrono::milliseconds restoreDelay{150};
/// How long a paste waits for the target to fetch the text.
constexpr std::chrono::milliseconds fetchTimeout{2000};
/// How often a held modifier key is looked at again.
constexpr std::chrono::milliseconds modifierPoll{20};

/// The modifiers that would change what Ctrl+V means: Shift, Control, Alt, Super, AltGr.
constexpr unsigned int heldModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

} // namespace

X11TextInjector::X11TextInjector(QClipboard *clipboard, QObject *parent)
    : QObject(parent)
    , clipboard_(clipboard)
    , connection_(x11::X11Connection::open())
    , log_(log::logger("com.getvesk.dictation", "TextInjector"))
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (connection_ && !XTestQueryExtension(connection_->display(), &event, &error, &major, &minor))
        connection_.reset();
    if (!connection_)
        log_->warn("paste unavailable: no X11 display with the XTEST extension");

    for (QTimer *timer : {&modifierTimer_, &fetchTimer_, &restoreTimer_})
        timer->setSingleShot(true);
    modifierTimer_.setInterval(modifierPoll);
    fetchTimer_.setInterval(fetchTimeout);
    restoreTimer_.setInterval(restoreDelay);
    connect(&modifierTimer_, &QTimer::timeout, this, &X11TextInjector::pasteNext);
    connect(&fetchTimer_, &QTimer::timeout, this, [this] {
        log_->info("paste not fetched within {} ms", fetchTimeout.count());
        pasteFinished(pasteInFlight_);
    });
    connect(&restoreTimer_, &QTimer::timeout, this, &X11TextInjector::restoreSnapshot);
}

X11TextInjector::~X11TextInjector() = default;

void X11TextInjector::beginStream()
{
    // While a phrase is on the clipboard, the content saved before it is still the user's,
    // also when the previous dictation's restore has not run yet: it is restored at the end
    // of this one instead.
    restoreDue_ = false;
    restoreTimer_.stop();
    if (!clipboardHoldsPaste())
        snapshot_ = saveSnapshot();
    streamActive_ = true;
}

void X11TextInjector::streamAppend(const QString &text)
{
    if (!streamActive_ || text.isEmpty())
        return;
    queue_.push_back(text);
    pasteNext();
}

void X11TextInjector::endStream()
{
    if (!streamActive_)
        return;
    streamActive_ = false;
    restoreDue_ = true;
    if (!pasteInFlight_ && queue_.empty())
        settle();
}

X11TextInjector::Snapshot X11TextInjector::saveSnapshot() const
{
    Snapshot snapshot;
    const QMimeData *content = clipboard_->mimeData();
    if (!content)
        return snapshot;
    for (const QString &format : content->formats()) {
        // X selection targets such as TARGETS or TIMESTAMP are no content.
        if (!format.contains(QLatin1Char('/')))
            continue;
        const QByteArray bytes = content->data(format);
        if (!bytes.isEmpty())
            snapshot.append({format, bytes});
    }
    return snapshot;
}

void X11TextInjector::restoreSnapshot()
{
    restoreDue_ = false;
    const Snapshot snapshot = snapshot_.value_or(Snapshot{});
    snapshot_.reset();
    // An empty clipboard at the beginning is not written back: the last phrase stays. What
    // the user copied during the dictation is newer than the saved content and stays too.
    if (snapshot.isEmpty() || !clipboardHoldsPaste())
        return;
    auto *content = new QMimeData;
    for (const auto &[format, bytes] : snapshot)
        content->setData(format, bytes);
    clipboard_->setMimeData(content);
}

bool X11TextInjector::clipboardHoldsPaste() const
{
    return dynamic_cast<const PasteMimeData *>(clipboard_->mimeData()) != nullptr;
}

void X11TextInjector::pasteNext()
{
    if (pasteInFlight_ || queue_.empty() || modifierTimer_.isActive())
        return;
    if (modifiersHeld()) {
        modifierTimer_.start();
        return;
    }
    const QString text = queue_.front();
    queue_.pop_front();
    const std::uint64_t paste = ++lastPaste_;
    clipboard_->setMimeData(new PasteMimeData(text, [self = QPointer(this), paste] {
        if (self)
            self->pasteFinished(paste);
    }));
    if (!sendPasteKeys()) {
        settle();
        return;
    }
    pasteInFlight_ = paste;
    fetchTimer_.start();
}

void X11TextInjector::pasteFinished(std::uint64_t paste)
{
    if (paste == 0 || paste != pasteInFlight_)
        return;
    pasteInFlight_ = 0;
    fetchTimer_.stop();
    settle();
}

void X11TextInjector::settle()
{
    if (!queue_.empty())
        pasteNext();
    else if (restoreDue_ && !pasteInFlight_)
        restoreTimer_.start();
}

bool X11TextInjector::modifiersHeld() const
{
    if (!connection_)
        return false;
    XkbStateRec state{};
    return XkbGetState(connection_->display(), XkbUseCoreKbd, &state) == Success &&
           (state.base_mods & heldModifierMask) != 0;
}

bool X11TextInjector::sendPasteKeys()
{
    if (!connection_)
        return false;
    Display *display = connection_->display();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    if (control == 0 || v == 0) {
        log_->warn("paste failed: the keymap has no {} key", control == 0 ? "Control" : "V");
        return false;
    }
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
    return true;
}

} // namespace vesk
