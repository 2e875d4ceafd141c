#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vesk {

/// The few rules inside the shared controls (Theme's LevelBar, TickedSlider), kept in C++ so
/// that they are tested; QML reaches them as the singleton ControlRules.
class ControlRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// The filled share of a level bar: three times the level, within 0 and 1, so a level of
    /// one third or more fills it.
    Q_INVOKABLE static double levelFraction(double level);
    /// The filled share of a level bar as a screen reader says it: "30%".
    Q_INVOKABLE static QString levelText(double level);
    /// A slider's knob follows its bound value only when they differ by more than 0.0001, so
    /// that rounding elsewhere does not move it under the user's hand.
    Q_INVOKABLE static bool sliderFollows(double sliderValue, double boundValue);
};

} // namespace vesk
