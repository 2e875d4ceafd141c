/*
 * Gives QML two fixed texts and one action, which passes control to the callback handed in at
 * construction.
 */
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesk {

/// The first-run page: the product's name and the button that finishes onboarding.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString getStartedTitle READ getStartedTitle CONSTANT)

public:
    // `onDone` must hold a callable: getStarted() calls it unchecked, and an empty std::function
    // throws std::bad_function_call.
    OnboardingViewModel(std::function<void()> onDone, QObject *parent = nullptr);

    QString productName() const { return QStringLiteral("Vesk"); }
    QString getStartedTitle() const { return QStringLiteral("Get Started"); }

    Q_INVOKABLE void getStarted();

private:
    std::function<void()> onDone_;
};

} // namespace vesk
