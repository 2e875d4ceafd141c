#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "Integration/MCPRegistrar.h"

namespace vesk {

/// The AI Integrations page: for `claude` and `codex` whether each is installed and connected
/// to vesk-mcp, with one-click connect, reconnect and disconnect, and the self-test of the
/// bundled server. The page makes its own registrar and refreshes both programs each time it
/// is shown. An operation started from a button runs to its end after the page is gone (it
/// keeps the registrar alive); its outcome is then not shown.
class AIIntegrationsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString headerTitle READ headerTitle CONSTANT)
    Q_PROPERTY(QString headerText READ headerText CONSTANT)
    Q_PROPERTY(QString clientsTitle READ clientsTitle CONSTANT)
    Q_PROPERTY(QString refreshHelp READ refreshHelp CONSTANT)
    Q_PROPERTY(QVariantList clients READ clients NOTIFY clientsChanged)
    Q_PROPERTY(QString checkingText READ checkingText CONSTANT)
    Q_PROPERTY(QString serverHealthTitle READ serverHealthTitle CONSTANT)
    Q_PROPERTY(QString selfTestCaption READ selfTestCaption CONSTANT)
    Q_PROPERTY(bool testInFlight READ testInFlight NOTIFY testChanged)
    Q_PROPERTY(QString testButtonTitle READ testButtonTitle NOTIFY testChanged)
    Q_PROPERTY(bool hasTestResult READ hasTestResult NOTIFY testChanged)
    Q_PROPERTY(bool testPassed READ testPassed NOTIFY testChanged)
    Q_PROPERTY(QString testResultText READ testResultText NOTIFY testChanged)
    Q_PROPERTY(QString testResultSymbol READ testResultSymbol NOTIFY testChanged)
    Q_PROPERTY(int testResultLineLimit READ testResultLineLimit NOTIFY testChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(QString dismissTitle READ dismissTitle CONSTANT)

public:
    /// The colours of meaning, which the theme maps to its own.
    enum class Tint { Green, Orange, Red, Secondary };
    Q_ENUM(Tint)

    using Client = MCPRegistrar::Client;

    explicit AIIntegrationsViewModel(MCPRegistrar::Setup setup, QObject *parent = nullptr);
    ~AIIntegrationsViewModel() override;

    QString title() const { return QStringLiteral("AI Integrations"); }
    QString headerTitle() const { return QStringLiteral("Let coding agents query your recordings"); }
    QString headerText() const;
    QString clientsTitle() const { return QStringLiteral("Clients"); }
    QString refreshHelp() const { return QStringLiteral("Re-check installed CLIs and registration status"); }
    /// One row per program, claude first. Each: "id", "name", "statusText", "statusSymbol"
    /// (empty: none), "statusTint" (Tint), "checking" (the spinner before "Checking…"),
    /// "statusLineLimit" (0: none), "busy" (a spinner instead of the buttons) and "buttons":
    /// each "title", "action" ("connect", "disconnect", "retry") and "prominent".
    QVariantList clients() const;
    QString checkingText() const { return QStringLiteral("Checking\u2026"); }
    QString serverHealthTitle() const { return QStringLiteral("Server health"); }
    QString selfTestCaption() const;
    bool testInFlight() const { return testInFlight_; }
    QString testButtonTitle() const;
    bool hasTestResult() const { return testResult_.has_value(); }
    bool testPassed() const { return testResult_ && testResult_->passed; }
    QString testResultText() const { return testResult_ ? testResult_->text : QString(); }
    QString testResultSymbol() const;
    int testResultLineLimit() const { return testPassed() ? 0 : 2; }
    QString actionError() const { return actionError_; }
    QString dismissTitle() const { return QStringLiteral("Dismiss"); }

    MCPRegistrar &registrar() const { return *registrar_; }

    /// The refresh button: both programs, claude then codex.
    Q_INVOKABLE void refreshAll();
    /// A row's button: "connect" (also "Reconnect"), "disconnect" or "retry" for the program
    /// of that id.
    Q_INVOKABLE void press(const QString &clientId, const QString &action);
    /// "Test bundled server".
    Q_INVOKABLE void runSelfTest();
    /// The error banner's "Dismiss".
    Q_INVOKABLE void dismissError();

signals:
    void clientsChanged();
    void testChanged();
    void actionErrorChanged();

private:
    struct TestResult {
        bool passed;
        QString text;
    };

    static QCoro::Task<> change(QPointer<AIIntegrationsViewModel> self, std::shared_ptr<MCPRegistrar> registrar,
                                Client client, bool connect);
    static QCoro::Task<> selfTest(QPointer<AIIntegrationsViewModel> self, std::shared_ptr<MCPRegistrar> registrar);
    static QCoro::Task<> refreshBoth(std::shared_ptr<MCPRegistrar> registrar);
    QVariantMap row(Client client) const;
    void setActionError(const QString &text);
    void setBusyClient(std::optional<Client> client);

    std::shared_ptr<MCPRegistrar> registrar_;
    QString actionError_;
    std::optional<Client> busyClient_;
    bool testInFlight_ = false;
    std::optional<TestResult> testResult_;
};

} // namespace vesk
