#pragma once

#include "kestrix_gui_core/models/blocks/program.h"
#include "kestrix_gui_core/screens/store/app_store_task_model.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrix {

// State of the program store page (AppStoreScreen.qml): the built-in sample programs, built once when the page
// opens, the search text and the cards it leaves, and the "使用 …" dialog of the program the operator tapped.
// The page talks to no server. Choosing "下载并使用" hands the program, unchanged, to the view, which replaces
// the store page by the block page. The page's view creates one.
class AppStoreScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(kestrix::AppStoreTaskModel *tasks READ tasks CONSTANT)
    // No program matches the search ("没有匹配的本地任务").
    Q_PROPERTY(bool noMatch READ noMatch NOTIFY searchTextChanged)
    // The dialog of the tapped program while it is open: its title and its lines, top to bottom.
    Q_PROPERTY(bool taskDialogOpen READ taskDialogOpen NOTIFY taskDialogChanged)
    Q_PROPERTY(QString taskDialogTitle READ taskDialogTitle NOTIFY taskDialogChanged)
    Q_PROPERTY(QStringList taskDialogLines READ taskDialogLines NOTIFY taskDialogChanged)

public:
    explicit AppStoreScreenState(QObject *parent = nullptr);

    const QList<Program> &localApps() const { return _localApps; }
    // The programs shown for the search text: all when it is blank, else those whose name, author or
    // description contains it, case ignored.
    QList<Program> filteredApps() const;

    const QString &searchText() const { return _searchText; }
    void setSearchText(const QString &text);
    AppStoreTaskModel *tasks() { return &_tasks; }
    bool noMatch() const { return _tasks.rowCount() == 0; }

    bool taskDialogOpen() const { return _dialogProgram.has_value(); }
    QString taskDialogTitle() const;
    QStringList taskDialogLines() const;

    // A card's tap: opens the dialog of that program; an unknown id does nothing.
    Q_INVOKABLE void openLocalTask(const QString &programId);
    // "下载并使用" (true) or "取消" and dismissing (false); closes the dialog.
    Q_INVOKABLE void answerLocalTask(bool use);

signals:
    void searchTextChanged();
    void taskDialogChanged();
    // The operator chose to start from `program` (a Program): the view replaces the store by the block page.
    void programChosen(const QVariant &program);

private:
    QList<Program> _localApps;
    QString _searchText;
    AppStoreTaskModel _tasks;
    std::optional<Program> _dialogProgram;
};

} // namespace kestrix
