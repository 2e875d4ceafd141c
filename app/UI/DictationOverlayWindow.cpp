/*
 * Shows dictation in a small floating panel and decides when that panel appears and goes. The
 * window controller listens to the dictation controller, turns its signals into show and hide
 * requests and creates the panel at the first show. The panel listens to the same controller for
 * what to draw: a frame timer moves the level bars and the change between two states, a second
 * timer moves the dots. Both classes get their timers from a factory, and a pending hide is
 * cancelled by any new show.
 */
#include "UI/DictationOverlayWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "Dictation/DictationController.h"
#include "Platform/X11/X11WindowHints.h"
#include "Transcription/WhisperTranscriber.h"

namespace vesk {

namespace {

constexpr std::chrono::milliseconds frameInterval{16};
constexpr std::chrono::milliseconds dotInterval{int(DictationOverlayView::dotStepSeconds * 1000)};

// Names the states in which the dots run; an error counts as one of them.
bool isProcessing(DictationStateKind state)
{
    return state == DictationStateKind::transcribing || state == DictationStateKind::error;
}

} // namespace

// The panel may be created when the controller is already in a processing state. It therefore
// takes over the current state and, if needed, starts the dots here, as no further stateChanged
// would announce that state.
DictationOverlayPanel::DictationOverlayPanel(DictationController &controller, WhisperTranscriber &language,
                                             TimerFactory timers)
    : controller_(controller)
    , language_(language)
    , shownState_(controller.state().kind)
{
    // Refusing focus keeps the keyboard in the window the user is dictating into.
    setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::FramelessWindowHint);
    QSurfaceFormat format = this->format();
    // The alpha channel is what lets the cleared background be transparent; it has to be requested
    // before the native window exists.
    format.setAlphaBufferSize(8);
    setFormat(format);
    setTitle(QStringLiteral("Vesk dictation"));
    resize(DictationOverlayView::panelSize.toSize());

    frameTimer_ = timers([this] { animationTick(); });
    dotTimer_ = timers([this] {
        currentDot_ = DictationOverlayView::nextDot(currentDot_);
        update();
    });
    connect(&controller_, &DictationController::stateChanged, this, &DictationOverlayPanel::stateChanged);
    connect(&language_, &WhisperTranscriber::selectedLanguageChanged, this, qOverload<>(&DictationOverlayPanel::update));
    if (isProcessing(shownState_))
        dotTimer_->start(dotInterval, true);
}

DictationOverlayPanel::~DictationOverlayPanel() = default;

double DictationOverlayPanel::now() const
{
    // A steady clock keeps animations from jumping when the system time is set.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

DictationOverlayFrame DictationOverlayPanel::frame() const
{
    return {shownState_, smoother_.values(), language_.selectedLanguage(), currentDot_, notice_};
}

void DictationOverlayPanel::setNotice(const QString &notice)
{
    notice_ = notice;
    update();
}

void DictationOverlayPanel::stateChanged()
{
    const DictationStateKind state = controller_.state().kind;
    // A change within the same kind, such as another message, must not restart the transition or
    // the dots.
    if (state == shownState_)
        return;
    // Captured before anything below changes, because frame() reads the current state, bars, dot
    // and notice. Moved further down, it would describe the new view instead of the one that fades
    // out.
    leaving_ = frame();
    transitionStart_ = now();
    shownState_ = state;
    // Each view starts afresh when it comes on screen: the bars from zero, the dots at 0.
    if (state == DictationStateKind::recording) {
        // A new smoother also forgets its last time, so the first tick only takes the time and the
        // bars move from the second.
        smoother_ = OverlayBarSmoother();
        notice_.clear();
    }
    if (isProcessing(state)) {
        currentDot_ = 0;
        dotTimer_->start(dotInterval, true);
    } else {
        dotTimer_->stop();
    }
    update();
}

void DictationOverlayPanel::showEvent(QShowEvent *event)
{
    // Frames are ticked only while the panel is on screen.
    frameTimer_->start(frameInterval, true);
    QRasterWindow::showEvent(event);
}

void DictationOverlayPanel::hideEvent(QHideEvent *event)
{
    frameTimer_->stop();
    notice_.clear();
    QRasterWindow::hideEvent(event);
}

void DictationOverlayPanel::animationTick()
{
    bool changed = false;
    if (shownState_ == DictationStateKind::recording) {
        smoother_.step(controller_.recorder().spectrum(), now());
        changed = true;
    }
    if (leaving_) {
        // This tick still counts as a change, so the resting view is painted once after the
        // transition has ended.
        if (now() - transitionStart_ >= DictationOverlayView::transitionSeconds)
            leaving_.reset();
        changed = true;
    }
    if (changed)
        update();
}

void DictationOverlayPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode replaces the old pixels. Painting transparency over them in the normal mode
    // would leave the previous frame visible.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Halfway through the transition this is 0.5; without a leaving view it is 1, the finished
    // state.
    const qreal progress = leaving_ ? (now() - transitionStart_) / DictationOverlayView::transitionSeconds : 1.0;
    DictationOverlayView::paint(painter, frame(), leaving_, progress);
}

void DictationOverlayPanel::mousePressEvent(QMouseEvent *event)
{
    // Dragging the background moves the overlay; nothing is activated.
    if (event->button() == Qt::LeftButton)
        startSystemMove();
}

DictationOverlayWindowController::DictationOverlayWindowController(TimerFactory timers, QObject *parent)
    : QObject(parent)
    , timers_(std::move(timers))
{
    // Uses the member, since the parameter has been moved from. The factory is kept because the
    // panel needs it later.
    hideTimer_ = timers_([this] { performHide(); });
}

DictationOverlayWindowController::~DictationOverlayWindowController() = default;

// Keeps plain pointers, so both objects must outlive this one's use of them. Until it is called,
// show() only records visibility and makes no panel.
void DictationOverlayWindowController::follow(DictationController &controller, WhisperTranscriber &language)
{
    controller_ = &controller;
    language_ = &language;
    // The notice flag is cleared before the reaction is applied, since apply() reads it to choose
    // the delay.
    connect(&controller, &DictationController::stateChanged, this, [this, &controller] {
        // A new dictation's overlay is no longer about the last one's notice.
        if (controller.state().kind == DictationStateKind::recording)
            noticeShown_ = false;
        apply(overlayReactionToState(controller.state().kind));
    });
    connect(&controller, &DictationController::limitNoticeTickChanged, this,
            [this] { apply(overlayReactionToLimitNotice()); });
    connect(&controller, &DictationController::withheldPasteTickChanged, this, [this, &controller] {
        showNotice(QString::fromLatin1(controller.lastWithheldReason() == PasteWithheld::modifiersHeld
                                           ? heldKeysPasteNotice
                                           : withheldPasteNotice));
    });
}

QRect DictationOverlayWindowController::frameFor(const std::optional<QRect> &availableGeometry)
{
    const QSize size = DictationOverlayView::panelSize.toSize();
    if (!availableGeometry)
        return QRect(QPoint(0, 0), size);
    const QRect &area = *availableGeometry;
    // Centred across and bottomMargin above the lower edge. In an area starting at x 100 and 1920
    // wide, a panel 320 wide would get x = 100 + 800 = 900.
    return QRect(QPoint(area.x() + (area.width() - size.width()) / 2,
                        area.y() + area.height() - bottomMargin - size.height()),
                 size);
}

void DictationOverlayWindowController::show()
{
    // Stopped even when the overlay is already visible, otherwise a hide left from the last
    // dictation would close it during the new one.
    hideTimer_->stop();
    if (isVisible_)
        return;
    if (!panel_ && controller_ && language_)
        panel_ = std::make_unique<DictationOverlayPanel>(*controller_, *language_, timers_);
    // Set before the panel is checked, so visibility is tracked and announced without a panel too.
    setVisible(true);
    if (!panel_)
        return;
    // The overlay opens on the screen with the mouse pointer and falls back to the primary one. It
    // is placed only when it appears, so a panel the user has dragged stays put while visible.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    panel_->setGeometry(frameFor(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt));
    // A window manager forgets these when the panel is hidden (withdrawn): asked at every show.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        x11::showOnEveryDesktopAbove(panel_->winId());
    panel_->show();
    panel_->raise();
}

void DictationOverlayWindowController::hide(double seconds)
{
    // A new request replaces the pending one, so the latest delay counts: 1.5 seconds become 1500
    // ms from now.
    hideTimer_->stop();
    if (seconds <= 0) {
        performHide();
        return;
    }
    hideTimer_->start(std::chrono::milliseconds(std::llround(seconds * 1000)), false);
}

void DictationOverlayWindowController::apply(const OverlayReaction &reaction)
{
    // Show has to come before hide, because it stops the hide timer. In the other order a reaction
    // with both would never hide.
    if (reaction.show)
        show();
    if (reaction.hideAfterSeconds)
        hide(noticeShown_ && *reaction.hideAfterSeconds <= 0 ? noticeSeconds : *reaction.hideAfterSeconds);
}

void DictationOverlayWindowController::showNotice(const QString &notice)
{
    // Comes first because it creates the panel that takes the notice.
    show();
    noticeShown_ = true;
    if (panel_)
        panel_->setNotice(notice);
    const DictationStateKind state = controller_ ? controller_->state().kind : DictationStateKind::idle;
    // In idle or disabled nothing else may be under way to close the overlay, so the notice brings
    // its own delay. In the other states hiding is left to a later reaction.
    if (state == DictationStateKind::idle || state == DictationStateKind::disabled)
        hide(noticeSeconds);
}

void DictationOverlayWindowController::performHide()
{
    if (!isVisible_)
        return;
    // Reset here so that the next immediate hide is not delayed by a notice that is gone.
    noticeShown_ = false;
    setVisible(false);
    if (panel_)
        panel_->hide();
}

void DictationOverlayWindowController::setVisible(bool visible)
{
    // Keeps isVisibleChanged to real changes.
    if (isVisible_ == visible)
        return;
    isVisible_ = visible;
    emit isVisibleChanged();
}

} // namespace vesk
