#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "UI/Shell/AppSection.h"

namespace vesk {

class ImportNotifications;
class PermissionsManager;
class UpdaterViewModel;

/// The main window: the sidebar of sections with its selection, the footer (the version, or
/// the notice of an update that a background check found) and the page of the selection.
/// The page's view model is made anew each time its section is shown and dropped when another
/// is, so a page starts from its initial state every time; sections without a view model of
/// their own show their title only.
class MainWindowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString pageKind READ pageKind NOTIFY pageChanged)
    Q_PROPERTY(QObject *page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool showsUpdateNotice READ showsUpdateNotice NOTIFY updateNoticeChanged)
    Q_PROPERTY(QString updateNoticeTitle READ updateNoticeTitle CONSTANT)
    Q_PROPERTY(QString updateNoticeHelp READ updateNoticeHelp CONSTANT)
    Q_PROPERTY(QString updateNoticeVersion READ updateNoticeVersion NOTIFY updateNoticeChanged)
    Q_PROPERTY(QString updateNoticeIconSource READ updateNoticeIconSource CONSTANT)
    Q_PROPERTY(QString updateNoticeArrowSource READ updateNoticeArrowSource CONSTANT)

public:
    /// Makes the view model of a section's page; null for a section that has none yet. A page
    /// that holds typed input it has not saved yet (an address being typed) has a public slot
    /// commitTypedInput(), which commitPage() calls.
    using PageFactory = std::function<std::unique_ptr<QObject>(AppSection)>;

    MainWindowViewModel(PermissionsManager &permissions, UpdaterViewModel &updater,
                        ImportNotifications &notifications, PageFactory pages = {}, QObject *parent = nullptr);
    ~MainWindowViewModel() override;

    QVariantList sections() const;
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    /// The section whose page is shown: the selection, or Profile when nothing is selected.
    AppSection shownSection() const;
    QString pageTitle() const;
    /// The raw value of the shown section when its page has a view model, else empty.
    QString pageKind() const;
    QObject *page() const { return page_.get(); }
    QString versionText() const;
    bool showsUpdateNotice() const;
    QString updateNoticeTitle() const { return QStringLiteral("Update available"); }
    QString updateNoticeHelp() const { return QStringLiteral("A new version of Vesk is available. Click to install."); }
    QString updateNoticeVersion() const;
    QString updateNoticeIconSource() const { return iconSource(QStringLiteral("sparkles")); }
    QString updateNoticeArrowSource() const { return iconSource(QStringLiteral("arrow.right")); }

    /// The window's content was built (again): the first section is selected and its page
    /// made afresh.
    Q_INVOKABLE void appeared();
    /// The update notice was clicked: it goes at once and a user-initiated check starts.
    Q_INVOKABLE void openUpdateNotice();
    /// The application ends: the page on screen saves what the user typed, as it would when
    /// left (the process ends without taking the page down).
    void commitPage();

signals:
    void selectionChanged();
    void updateNoticeChanged();
    void pageChanged();
    /// appeared() ran: whatever waits for the main window to be on screen can act.
    void contentShown();

private:
    struct DeleteLater {
        void operator()(QObject *object) const { object->deleteLater(); }
    };
    void rebuildPage();

    PermissionsManager &permissions_;
    UpdaterViewModel &updater_;
    int selectedIndex_ = static_cast<int>(AppSection::profile);
    PageFactory pages_;
    /// Deleted on a later turn, once the QML that shows it has let go.
    std::unique_ptr<QObject, DeleteLater> page_;
    AppSection pageSection_ = AppSection::profile;
};

} // namespace vesk
