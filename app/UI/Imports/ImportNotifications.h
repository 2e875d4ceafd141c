#pragma once

#include <QObject>

namespace vesk {

/// The two requests of the import menu command: the main window switches to the imports
/// section, the imports page opens its file chooser. Whoever shows those listens.
class ImportNotifications : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void selectImportsSection();
    void openImportPanel();
};

} // namespace vesk
