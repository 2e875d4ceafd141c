#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "UI/AppSection.h"

namespace vesk {

class ImportNotifications;
class PermissionsManager;
class UpdaterViewModel;

/// The main window: the sidebar of sections with its selection, the footer (the version, or
/// the notice of an update that a background check found) and the page of the selection.
class MainWindowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool showsUpdateNotice READ showsUpdateNotice NOTIFY updateNoticeChanged)
    Q_PROPERTY(QString updateNoticeTitle READ updateNoticeTitle CONSTANT)
    Q_PROPERTY(QString updateNoticeHelp READ updateNoticeHelp CONSTANT)
    Q_PROPERTY(QString updateNoticeVersion READ updateNoticeVersion NOTIFY updateNoticeChanged)
    Q_PROPERTY(QString updateNoticeIconSource READ updateNoticeIconSource CONSTANT)
    Q_PROPERTY(QString updateNoticeArrowSource READ updateNoticeArrowSource CONSTANT)

public:
    MainWindowViewModel(PermissionsManager &permissions, UpdaterViewModel &updater,
                        ImportNotifications &notifications, QObject *parent = nullptr);

    QVariantList sections() const;
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    /// The section whose page is shown: the selection, or Profile when nothing is selected.
    AppSection shownSection() const;
    QString pageTitle() const;
    QString versionText() const;
    bool showsUpdateNotice() const;
    QString updateNoticeTitle() const { return QStringLiteral("Update available"); }
    QString updateNoticeHelp() const { return QStringLiteral("A new version of Vesk is available. Click to install."); }
    QString updateNoticeVersion() const;
    QString updateNoticeIconSource() const { return iconSource(QStringLiteral("sparkles")); }
    QString updateNoticeArrowSource() const { return iconSource(QStringLiteral("arrow.right")); }

    /// The window came on screen.
    Q_INVOKABLE void appeared();
    /// The update notice was clicked: it goes at once and a user-initiated check starts.
    Q_INVOKABLE void openUpdateNotice();

signals:
    void selectionChanged();
    void updateNoticeChanged();

private:
    PermissionsManager &permissions_;
    UpdaterViewModel &updater_;
    int selectedIndex_ = static_cast<int>(AppSection::profile);
};

} // namespace vesk
