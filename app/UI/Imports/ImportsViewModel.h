#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "Imports/ImportedItem.h"
#include "Transcription/TranscriptionJob.h"
#include "UI/Detail/ItemDetailViewModel.h"
#include "UI/Imports/ImportListModel.h"

namespace vesk {

class AnalysisService;
class AuthManager;
class DesktopServices;
class ImportNotifications;
class ImportSession;
class ImportsManager;
class MediaRepository;
class TranscriptionQueue;
class WhisperTranscriber;

/// The Imports page: brings outside audio and video files into the library (chosen in the
/// file chooser, dropped on the page, or through the menu's import command) and lists the
/// imports with their state in the transcription queue, to reveal, delete and open them.
/// Made when the section is shown and dropped when another is; the imports it started and
/// their failures belong to the ImportSession, which outlives it.
class ImportsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString chooseTitle READ chooseTitle CONSTANT)
    Q_PROPERTY(QString chooseHelp READ chooseHelp CONSTANT)
    Q_PROPERTY(QString openFolderHelp READ openFolderHelp CONSTANT)
    Q_PROPERTY(QString deleteAllHelp READ deleteAllHelp CONSTANT)
    Q_PROPERTY(bool hasImports READ hasImports NOTIFY importsChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString supportedText READ supportedText CONSTANT)
    Q_PROPERTY(vesk::ImportListModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString queuedText READ queuedText CONSTANT)
    Q_PROPERTY(QString failedHelp READ failedHelp CONSTANT)
    Q_PROPERTY(QString revealHelp READ revealHelp CONSTANT)
    Q_PROPERTY(QString deleteHelp READ deleteHelp CONSTANT)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)
    Q_PROPERTY(QString dropText READ dropText CONSTANT)
    Q_PROPERTY(bool choosingFiles READ choosingFiles NOTIFY choosingFilesChanged)
    Q_PROPERTY(QString chooserTitle READ chooserTitle CONSTANT)
    Q_PROPERTY(QString chooserAcceptTitle READ chooserAcceptTitle CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QUrl chooserFolder READ chooserFolder CONSTANT)
    Q_PROPERTY(bool showsImportError READ showsImportError NOTIFY importErrorChanged)
    Q_PROPERTY(QString importErrorTitle READ importErrorTitle CONSTANT)
    Q_PROPERTY(QString importErrorMessage READ importErrorMessage NOTIFY importErrorChanged)
    Q_PROPERTY(QString okTitle READ okTitle CONSTANT)
    Q_PROPERTY(bool confirmingDeleteAll READ confirmingDeleteAll NOTIFY confirmationChanged)
    Q_PROPERTY(QString deleteAllTitle READ deleteAllTitle CONSTANT)
    Q_PROPERTY(QString deleteAllMessage READ deleteAllMessage NOTIFY importsChanged)
    Q_PROPERTY(QString deleteAllConfirm READ deleteAllConfirm CONSTANT)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmationChanged)
    Q_PROPERTY(QString deleteOneTitle READ deleteOneTitle CONSTANT)
    Q_PROPERTY(QString deleteOneMessage READ deleteOneMessage NOTIFY confirmationChanged)
    Q_PROPERTY(QString deleteOneConfirm READ deleteOneConfirm CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(vesk::ItemDetailViewModel *detail READ detail NOTIFY detailChanged)

public:
    struct Services {
        ImportsManager &imports;
        TranscriptionQueue &transcriptionQueue;
        ImportSession &session;
        ImportNotifications &notifications;
        DesktopServices &desktop;
        /// For the detail sheet.
        MediaRepository &repository;
        AnalysisService &analysisService;
        WhisperTranscriber &whisper;
        AuthManager &auth;
    };

    explicit ImportsViewModel(Services services, QObject *parent = nullptr);
    ~ImportsViewModel() override;

    QString title() const { return QStringLiteral("Imports"); }
    QString subtitle() const { return QStringLiteral("Drop a video or audio file here to transcribe it."); }
    QString chooseTitle() const { return QStringLiteral("Choose File\u2026"); }
    QString chooseHelp() const { return QStringLiteral("Choose a video or audio file (Ctrl+Shift+O)"); }
    QString openFolderHelp() const { return QStringLiteral("Open imports folder in Files"); }
    QString deleteAllHelp() const { return QStringLiteral("Delete all imports"); }
    bool hasImports() const;
    QString emptyTitle() const { return QStringLiteral("Drop video or audio to transcribe"); }
    QString supportedText() const
    {
        return QStringLiteral("Supported: .mp4, .mov, .m4v, .m4a, .mp3, .wav, .aac, .aiff, .caf");
    }
    ImportListModel *rows() { return &rows_; }
    QString queuedText() const { return QStringLiteral("Queued"); }
    QString failedHelp() const { return QStringLiteral("Transcription failed \u2014 open for details"); }
    QString revealHelp() const { return QStringLiteral("Reveal in Files"); }
    QString deleteHelp() const { return QStringLiteral("Delete"); }
    /// A row's buttons as a screen reader names them: the action and the row's import.
    Q_INVOKABLE QString revealName(const QString &name) const
    {
        return QStringLiteral("Reveal import ") + name + QStringLiteral(" in Files");
    }
    Q_INVOKABLE QString deleteName(const QString &name) const { return QStringLiteral("Delete import ") + name; }
    bool dropTargeted() const { return dropTargeted_; }
    /// Follows a drag of files over the page.
    void setDropTargeted(bool targeted);
    QString dropText() const { return QStringLiteral("Drop to import"); }
    /// The file chooser is open.
    bool choosingFiles() const { return choosingFiles_; }
    QString chooserTitle() const { return QStringLiteral("Import for Transcription"); }
    QString chooserAcceptTitle() const { return QStringLiteral("Import"); }
    /// The file chooser's filters: every audio and video file first, then each supported type
    /// under the name the MIME database gives it.
    static QStringList nameFilters();
    /// Where the chooser starts: the user's home folder.
    QUrl chooserFolder() const;
    bool showsImportError() const;
    QString importErrorTitle() const { return QStringLiteral("Import failed"); }
    /// The failure's text; several failures are listed one per line, each after its file's name.
    QString importErrorMessage() const;
    QString okTitle() const { return QStringLiteral("OK"); }
    bool confirmingDeleteAll() const { return confirmingDeleteAll_; }
    QString deleteAllTitle() const { return QStringLiteral("Delete all imports?"); }
    QString deleteAllMessage() const;
    QString deleteAllConfirm() const { return QStringLiteral("Delete All"); }
    bool confirmingDelete() const { return pendingDelete_.has_value(); }
    QString deleteOneTitle() const { return QStringLiteral("Delete this import?"); }
    /// The original file name of the import that waits for confirmation.
    QString deleteOneMessage() const;
    QString deleteOneConfirm() const { return QStringLiteral("Delete"); }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    /// The detail sheet of the import clicked last; null while none is open.
    ItemDetailViewModel *detail() const { return detail_.get(); }

    /// "Choose File…", the menu's import command: opens the file chooser (once).
    Q_INVOKABLE void chooseFile();
    /// The chooser's "Import": one import per file, in the chooser's order.
    Q_INVOKABLE void filesChosen(const QList<QUrl> &urls);
    /// The chooser closed without files.
    Q_INVOKABLE void fileChooserClosed();
    /// A drop on the page: imports every local file it carries. False, the drop refused, when
    /// it carries none.
    Q_INVOKABLE bool drop(const QList<QUrl> &urls);
    Q_INVOKABLE void openImportsFolder();
    /// A click on a row: highlights it and opens its detail sheet.
    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void closeDetail();
    Q_INVOKABLE void reveal(const QString &id);
    /// A row's trash button: asks "Delete this import?".
    Q_INVOKABLE void requestDelete(const QString &id);
    /// "Delete": the import's transcription job is cancelled first, then the import goes.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void requestDeleteAll();
    /// "Delete All": every import goes, and with it its transcription job.
    Q_INVOKABLE void confirmDeleteAll();
    Q_INVOKABLE void dismissConfirmation();
    /// "OK" of the failure alert: the failures shown are done with.
    Q_INVOKABLE void dismissImportError();

    /// The detail sheet's transcription request: clears the import's last failure and queues
    /// its job, unless a job of it is queued or running. An import that is no longer listed
    /// queues nothing.
    void transcribe(const Uuid &id, const QString &language, TranscriptionEngine engine);

public slots:
    /// Quitting: a title being typed in the detail sheet is kept as Return would keep it.
    void commitTypedInput();

signals:
    void importsChanged();
    void dropTargetedChanged();
    void choosingFilesChanged();
    void importErrorChanged();
    void confirmationChanged();
    void detailChanged();

private:
    void listChanged();
    std::optional<ImportedItem> listed(const QString &id) const;
    std::optional<ImportedItem> listed(const Uuid &id) const;
    void importUrls(const QList<QUrl> &urls);

    Services services_;
    ImportListModel rows_;
    bool dropTargeted_ = false;
    bool choosingFiles_ = false;
    bool confirmingDeleteAll_ = false;
    std::optional<ImportedItem> pendingDelete_;
    std::unique_ptr<ItemDetailViewModel> detail_;
};

} // namespace vesk
