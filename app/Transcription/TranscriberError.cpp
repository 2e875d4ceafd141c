/*
 * Turns a failure kind, with its status or reason, into the line users read. The text is built
 * when the error is made and kept, so what() can return a pointer into the object, while
 * description() composes it afresh.
 */
#include "Transcription/TranscriberError.h"

#include "Cloud/ServerText.h"

namespace vesk {

// A status is kept for httpError alone: quotaExceeded with 429 stores 0. description() runs during
// initialisation, so what_ must stay declared after the members it reads.
TranscriberError::TranscriberError(Kind kind, int status)
    : kind_(kind)
    , status_(kind == Kind::httpError ? status : 0)
    , what_(description().toStdString())
{
}

TranscriberError TranscriberError::jobFailed(QString reason)
{
    TranscriberError error(Kind::jobFailed);
    error.reason_ = reason.trimmed();
    // The constructor filled what_ before the reason was known, so it is rebuilt here. A reason of
    // only spaces trims to empty and gets the sentence without one.
    error.what_ = error.description().toStdString();
    return error;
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
    case Kind::jobFailed:
        // The reason is the service's: the whole line stays as short as any error line.
        return reason_.isEmpty()
            ? QStringLiteral("The cloud service could not transcribe the recording")
            : cloud::shownServerText(QStringLiteral("The cloud service could not transcribe the recording: ") + reason_);
    case Kind::jobTimedOut:
        return QStringLiteral("The cloud service did not finish the transcription in time");
    }
    return {};
}

} // namespace vesk
