#include "UI/Shell/LocalOnlyNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QTimer>

#include "Log/Log.h"

namespace vesk {
namespace {

/// The answer to a request that is not sent: an error, reported from the event loop as a
/// network answer would be.
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("Remote content is not loaded"));
        setFinished(true);
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

class LocalOnlyNetworkAccessManager final : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        const QUrl url = request.url();
        if (url.isLocalFile() || url.scheme() == QLatin1String("qrc"))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        log::logger("com.getvesk.ui", "LocalOnlyNetwork")
            ->warn("remote load refused: {}", url.toString(QUrl::FullyEncoded).toStdString());
        return new RefusedReply(operation, request, this);
    }
};

/// The engine asks from its loader threads too: the factory keeps no state.
class LocalOnlyNetworkFactory final : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager *create(QObject *parent) override { return new LocalOnlyNetworkAccessManager(parent); }
};

} // namespace

void refuseRemoteLoads(QQmlEngine &engine)
{
    // The engine does not own its factory; one for the whole program, as long-lived as any engine.
    static LocalOnlyNetworkFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
}

} // namespace vesk
