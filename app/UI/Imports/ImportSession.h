#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

namespace vesk {

class ImportService;
class ImportsManager;

/// The imports the user started on the imports page, which outlive the page: every file is
/// imported on its own, and every failure is kept until the user has seen it, so that those
/// that end while another section is shown are shown when the page is back. A new import
/// arrives in the list through the imports manager, not here. Lives as long as the
/// application, on the UI thread.
class ImportSession : public QObject {
    Q_OBJECT

public:
    struct Failure {
        QString fileName;
        QString message;

        friend bool operator==(const Failure &, const Failure &) = default;
    };

    ImportSession(ImportService &service, ImportsManager &imports, QObject *parent = nullptr);

    /// Starts one import per file, in this order; they may end in any order.
    void importFiles(const std::vector<std::filesystem::path> &files);
    /// The failures not yet dismissed, oldest first.
    const QList<Failure> &failures() const { return failures_; }
    void dismissFailures();

signals:
    void failuresChanged();

private:
    QCoro::Task<> importFile(std::filesystem::path file);

    ImportService &service_;
    ImportsManager &imports_;
    QList<Failure> failures_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk
