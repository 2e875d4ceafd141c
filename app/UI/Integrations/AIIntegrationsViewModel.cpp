/*
 * Turns the registrar's status for each agent program into rows of text, symbol, tint and buttons
 * that QML can show, and turns button presses back into registrar operations. Operations are
 * static coroutines that hold their own share of the registrar and, where they report back, a
 * QPointer to the page, which they test again after waiting. Status changes reach QML through the
 * registrar's signal, while the busy mark, the error banner and the self-test result are the
 * page's own state. The code up to a coroutine's first wait runs inside the call that started it,
 * so busy marks show at once.
 */
#include "UI/Integrations/AIIntegrationsViewModel.h"

#include <QVariantMap>

namespace vesk {
namespace {

using Kind = MCPRegistrar::Status::Kind;

// The action is the string QML hands back to press(), so both places must use the same words.
QVariantMap button(const QString &title, const QString &action, bool prominent)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("action"), action}, {QStringLiteral("prominent"), prominent}};
}

// The reverse of rawValue(), found by trying each client; an unknown id gives nullopt.
std::optional<MCPRegistrar::Client> clientOfId(const QString &id)
{
    for (const auto client : MCPRegistrar::allClients)
        if (MCPRegistrar::rawValue(client) == id)
            return client;
    return std::nullopt;
}

} // namespace

AIIntegrationsViewModel::AIIntegrationsViewModel(MCPRegistrar::Setup setup, QObject *parent)
    : QObject(parent)
    , registrar_(std::make_shared<MCPRegistrar>(std::move(setup)))
{
    // Connected before the first refresh so that no change is missed. One client's change
    // announces the whole list, since QML reads the rows as one property.
    connect(registrar_.get(), &MCPRegistrar::statusChanged, this, &AIIntegrationsViewModel::clientsChanged);
    refreshBoth(registrar_);
}

// Drops only the page's share of the registrar; a coroutine still running keeps it alive until it
// ends.
AIIntegrationsViewModel::~AIIntegrationsViewModel() = default;

QString AIIntegrationsViewModel::headerText() const
{
    return QStringLiteral(
        "Vesk ships a small MCP server that exposes your recordings, dictations, and meeting notes \u2014 read-only "
        "\u2014 to agents like Claude Code and Codex CLI. Connect once and your agent can search transcripts, list "
        "recent items, and pull up the markdown of any meeting without you copying anything by hand.");
}

QString AIIntegrationsViewModel::selfTestCaption() const
{
    return QStringLiteral("Spawns vesk-mcp from inside Vesk, performs an MCP handshake, and lists tools. Independent "
                          "of any agent CLI \u2014 verifies the bundled binary itself.");
}

QVariantList AIIntegrationsViewModel::clients() const
{
    QVariantList rows;
    for (const auto client : MCPRegistrar::allClients)
        rows.append(row(client));
    return rows;
}

// Builds the row afresh from the registrar's current status. The values set before the switch
// stand for a plain grey row with no symbol, line limit or buttons, and each case changes what
// differs.
QVariantMap AIIntegrationsViewModel::row(Client client) const
{
    const MCPRegistrar::Status status = registrar_->status(client);
    QString text;
    QString symbol;
    Tint tint = Tint::Secondary;
    int lineLimit = 0;
    QVariantList buttons;
    const QString connectTitle = QStringLiteral("Connect");
    const QString disconnect = QStringLiteral("Disconnect");
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a kind is added.
    switch (status.kind) {
    case Kind::configured:
        text = QStringLiteral("Connected");
        symbol = QStringLiteral("checkmark.circle.fill");
        tint = Tint::Green;
        buttons = {button(disconnect, QStringLiteral("disconnect"), false)};
        break;
    // The status text holds the path that is registered. "Reconnect" sends the same "connect"
    // action as "Connect" does.
    case Kind::stalePath:
        text = QStringLiteral("Wrong path: ") + status.text;
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        tint = Tint::Orange;
        buttons = {button(QStringLiteral("Reconnect"), QStringLiteral("connect"), true),
                   button(disconnect, QStringLiteral("disconnect"), false)};
        break;
    case Kind::binaryMissing:
        text = QStringLiteral("Registered, but server binary missing");
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        tint = Tint::Orange;
        buttons = {button(disconnect, QStringLiteral("disconnect"), false)};
        break;
    case Kind::error:
        text = status.text;
        symbol = QStringLiteral("exclamationmark.octagon.fill");
        tint = Tint::Red;
        lineLimit = 2;
        buttons = {button(QStringLiteral("Retry"), QStringLiteral("retry"), false)};
        break;
    // No buttons until the first answer is in, so a row can't start an operation before its state
    // is known.
    case Kind::unknown:
        text = checkingText();
        break;
    case Kind::notInstalled:
        text = QStringLiteral("Not installed on your PATH");
        break;
    case Kind::notConfigured:
        text = QStringLiteral("Not configured");
        buttons = {button(connectTitle, QStringLiteral("connect"), true)};
        break;
    }
    // Comparing an empty busyClient_ with a client gives false, so no row is busy while nothing is
    // marked.
    return {
        {QStringLiteral("id"), MCPRegistrar::rawValue(client)},
        {QStringLiteral("name"), MCPRegistrar::displayName(client)},
        {QStringLiteral("statusText"), text},
        {QStringLiteral("statusSymbol"), symbol},
        {QStringLiteral("statusTint"), QVariant::fromValue(tint)},
        {QStringLiteral("checking"), status.kind == Kind::unknown},
        {QStringLiteral("statusLineLimit"), lineLimit},
        {QStringLiteral("busy"), busyClient_ == client},
        {QStringLiteral("buttons"), buttons},
    };
}

QString AIIntegrationsViewModel::testButtonTitle() const
{
    return testInFlight_ ? QStringLiteral("Testing\u2026") : QStringLiteral("Test bundled server");
}

QString AIIntegrationsViewModel::testResultSymbol() const
{
    if (!testResult_)
        return {};
    return testResult_->passed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill");
}

void AIIntegrationsViewModel::refreshAll()
{
    refreshBoth(registrar_);
}

// An id or action it doesn't know is ignored. A retry sets no busy mark and leaves the banner
// alone, unlike connect and disconnect.
void AIIntegrationsViewModel::press(const QString &clientId, const QString &action)
{
    const auto client = clientOfId(clientId);
    if (!client)
        return;
    if (action == QLatin1String("retry"))
        [](std::shared_ptr<MCPRegistrar> registrar, Client client) -> QCoro::Task<> {
            co_await registrar->refresh(client);
        }(registrar_, *client);
    else if (action == QLatin1String("connect") || action == QLatin1String("disconnect"))
        change(this, registrar_, *client, action == QLatin1String("connect"));
}

void AIIntegrationsViewModel::runSelfTest()
{
    // selfTest() sets the flag before it first waits, so a second press is ignored from the moment
    // the first one returns.
    if (!testInFlight_)
        selfTest(this, registrar_);
}

void AIIntegrationsViewModel::dismissError()
{
    setActionError({});
}

QCoro::Task<> AIIntegrationsViewModel::refreshBoth(std::shared_ptr<MCPRegistrar> registrar)
{
    // One program after the other: a claude that hangs delays codex's answer until claude's time
    // limit has passed.
    for (const auto client : MCPRegistrar::allClients)
        co_await registrar->refresh(client);
}

QCoro::Task<> AIIntegrationsViewModel::change(QPointer<AIIntegrationsViewModel> self,
                                              std::shared_ptr<MCPRegistrar> registrar, Client client, bool connect)
{
    // Still inside press() here, so the page exists and can be used without a test. The old banner
    // goes before the operation starts.
    self->setActionError({});
    self->setBusyClient(client);
    QString failure;
    try {
        if (connect)
            co_await registrar->connectClient(client);
        else
            co_await registrar->disconnectClient(client);
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    // The page may have been destroyed during the wait, which makes the QPointer null. The
    // operation itself has finished by then.
    if (!self)
        co_return;
    if (!failure.isEmpty())
        self->setActionError(failure);
    // Clears the one mark whichever client holds it. If claude and then codex were started and
    // codex ends first, neither row is busy although claude still runs.
    self->setBusyClient(std::nullopt);
}

QCoro::Task<> AIIntegrationsViewModel::selfTest(QPointer<AIIntegrationsViewModel> self,
                                                std::shared_ptr<MCPRegistrar> registrar)
{
    // The previous result is left in place, so it stays readable while the new test runs.
    self->testInFlight_ = true;
    emit self->testChanged();
    // Plain statements around the co_await: g++ 12 destroys a braced temporary that a thrown
    // co_await left half made.
    bool passed = false;
    QString text;
    try {
        text = co_await registrar->runSelfTest();
        passed = true;
    } catch (const std::exception &error) {
        text = QString::fromStdString(error.what());
    }
    if (!self)
        co_return;
    // Result and flag change together before the one signal, so a listener doesn't see a finished
    // test with the old result.
    self->testResult_ = TestResult{passed, text};
    self->testInFlight_ = false;
    emit self->testChanged();
}

void AIIntegrationsViewModel::setActionError(const QString &text)
{
    // An unchanged text sends no signal, so dismissing an empty banner does nothing.
    if (actionError_ == text)
        return;
    actionError_ = text;
    emit actionErrorChanged();
}

void AIIntegrationsViewModel::setBusyClient(std::optional<Client> client)
{
    if (busyClient_ == client)
        return;
    busyClient_ = client;
    // The mark is part of the rows, so it shares their signal.
    emit clientsChanged();
}

} // namespace vesk
