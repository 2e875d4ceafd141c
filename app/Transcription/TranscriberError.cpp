#include "Transcription/TranscriberError.h"

namespace vesk {

TranscriberError::TranscriberError(Kind kind, int status)
    : kind_(kind)
    , status_(kind == Kind::httpError ? status : 0)
    , what_(description().toStdString())
{
}

QString TranscriberError::description() const
{
    switch (kind_) {
    case Kind::httpError:
        return QStringLiteral("Proxy returned HTTP %1").arg(status_);
    case Kind::notAuthenticated:
        return QStringLiteral("Sign in to use cloud transcription");
    case Kind::invalidURL:
        return QStringLiteral("Invalid proxy URL");
    case Kind::emailNotVerified:
        return QStringLiteral("Verify your email first \u2014 check your inbox for the verification link");
    case Kind::quotaExceeded:
        return QStringLiteral("Monthly transcription limit reached");
    case Kind::noTranscript:
        return QStringLiteral("No transcript in response");
    }
    return {};
}

} // namespace vesk
