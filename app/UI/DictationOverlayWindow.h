#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRasterWindow>
#include <QRect>

#include "Platform/Timer.h"
#include "UI/DictationOverlayPolicy.h"
#include "UI/DictationOverlayView.h"
#include "UI/OverlayBarSmoother.h"

namespace vesk {

class DictationController;
class WhisperTranscriber;

/// The overlay's window: frameless, on every workspace and above every other window (full-screen
/// ones too), never taking the keyboard focus from the application being dictated into;
/// transparent but for what the views draw. It
/// follows the dictation controller's state, the recorder's levels and the dictation language.
class DictationOverlayPanel : public QRasterWindow {
    Q_OBJECT

public:
    DictationOverlayPanel(DictationController &controller, WhisperTranscriber &language, TimerFactory timers);
    ~DictationOverlayPanel() override;

    /// The frame painted now.
    DictationOverlayFrame frame() const;
    /// Shows `notice` in place of the status until the panel hides or a recording starts.
    void setNotice(const QString &notice);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void stateChanged();
    void animationTick();
    double now() const;

    DictationController &controller_;
    WhisperTranscriber &language_;
    DictationStateKind shownState_;
    std::optional<DictationOverlayFrame> leaving_;
    double transitionStart_ = 0;
    OverlayBarSmoother smoother_;
    int currentDot_ = 0;
    QString notice_;
    std::unique_ptr<Timer> frameTimer_;
    std::unique_ptr<Timer> dotTimer_;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

/// Puts the dictation overlay on screen and takes it off, at once or after a delay. The panel
/// is built at the first show() once follow() was called, and kept for the run.
class DictationOverlayWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)

public:
    /// The panel's distance above the bottom of the work area.
    static constexpr int bottomMargin = 24;
    /// Said when a phrase was not pasted because the focus had moved to another application.
    static constexpr const char *withheldPasteNotice = "Not pasted: focus moved";
    /// Said when a phrase was not pasted because modifier keys stayed held down.
    static constexpr const char *heldKeysPasteNotice = "Not pasted: keys held down";
    /// How long a notice stays once dictation is idle.
    static constexpr double noticeSeconds = 3;

    explicit DictationOverlayWindowController(TimerFactory timers = eventLoopTimers(), QObject *parent = nullptr);
    ~DictationOverlayWindowController() override;

    /// Shows and hides the overlay as the controller's state and limit notices ask
    /// (DictationOverlayPolicy); the panel draws them with the dictation language.
    void follow(DictationController &controller, WhisperTranscriber &language);
    bool isVisible() const { return isVisible_; }
    /// Nothing before the first show() with a controller.
    DictationOverlayPanel *panel() const { return panel_.get(); }

    /// Cancels a pending hide; on screen from hidden, placed anew.
    void show();
    /// Hides at once for 0 or less, else after `seconds` unless show() or hide() comes first.
    void hide(double seconds);
    /// Does what the reaction says; a notice on screen stays `noticeSeconds` when the reaction
    /// hides at once.
    void apply(const OverlayReaction &reaction);
    /// Shows `notice` on the overlay; it goes `noticeSeconds` after dictation is idle.
    void showNotice(const QString &notice);

    /// The panel's place: centred at the bottom of the work area, `bottomMargin` above it;
    /// at the origin without a screen.
    static QRect frameFor(const std::optional<QRect> &availableGeometry);

signals:
    void isVisibleChanged();

private:
    void performHide();
    void setVisible(bool visible);

    TimerFactory timers_;
    QPointer<DictationController> controller_;
    WhisperTranscriber *language_ = nullptr;
    bool isVisible_ = false;
    bool noticeShown_ = false;
    std::unique_ptr<DictationOverlayPanel> panel_;
    std::unique_ptr<Timer> hideTimer_;
};

} // namespace vesk
