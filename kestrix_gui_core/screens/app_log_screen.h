#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class AppLogService;

// State and commands of the log page (the "logs" tab, AppLogScreen.qml): the application log live, narrowed by
// level, module and free text, with copy, export and clear. Reads the entries through appLogEntriesProvider
// and calls the service of appLogServiceProvider. The page's QML view creates one and lays it out; it lives
// as long as the page and holds nothing beyond it.
class AppLogScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filterChanged)
    // A level's wire code ("warning"), or empty for all levels.
    Q_PROPERTY(QString selectedLevel READ selectedLevel WRITE setSelectedLevel NOTIFY filterChanged)
    // A category, or empty for all modules; a category no longer in the log counts as empty.
    Q_PROPERTY(QString selectedModule READ selectedModule WRITE setSelectedModule NOTIFY filterChanged)
    Q_PROPERTY(QVariantList levelOptions READ levelOptions CONSTANT)
    Q_PROPERTY(QVariantList moduleOptions READ moduleOptions NOTIFY viewChanged)
    Q_PROPERTY(int levelIndex READ levelIndex NOTIFY filterChanged)
    Q_PROPERTY(int moduleIndex READ moduleIndex NOTIFY viewChanged)
    // The filtered entries, newest first, as the cards show them.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY viewChanged)
    Q_PROPERTY(int filteredCount READ filteredCount NOTIFY viewChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY viewChanged)
    Q_PROPERTY(bool canClear READ canClear NOTIFY viewChanged)
    Q_PROPERTY(bool canCopyOrExport READ canCopyOrExport NOTIFY viewChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY viewChanged)
    Q_PROPERTY(bool clearConfirmationOpen READ clearConfirmationOpen NOTIFY clearConfirmationChanged)

public:
    static inline const QString kNoticeFamily = QStringLiteral("logs.notice");
    static inline const QString kEmptyText = QStringLiteral("没有符合条件的日志");
    static inline const QString kExportDialogTitle = QStringLiteral("导出 GUI 日志");
    static inline const QString kClearDialogTitle = QStringLiteral("清空 GUI 日志？");
    static inline const QString kClearDialogText =
        QStringLiteral("这会清除当前 GUI 的本地日志记录，已导出的文件不受影响。");

    // Takes the container of the application's provider scope (as QML creates it).
    explicit AppLogScreenState(QObject *parent = nullptr);
    explicit AppLogScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~AppLogScreenState() override;

    QString searchText() const { return _searchText; }
    void setSearchText(const QString &text);
    QString selectedLevel() const { return _selectedLevel; }
    void setSelectedLevel(const QString &level);
    QString selectedModule() const { return _selectedModule; }
    void setSelectedModule(const QString &module);

    QVariantList levelOptions() const;
    QVariantList moduleOptions() const;
    int levelIndex() const;
    int moduleIndex() const;
    QVariantList cards() const;
    int filteredCount() const { return static_cast<int>(_filtered.size()); }
    int totalCount() const { return static_cast<int>(_entries.size()); }
    bool canClear() const { return !_entries.isEmpty(); }
    bool canCopyOrExport() const { return !_filtered.isEmpty(); }
    QString summaryText() const;
    bool clearConfirmationOpen() const { return _clearConfirmationOpen; }

    // The filtered entries in the log's order (oldest first), as copied and exported.
    const QList<AppLogEntry> &filteredEntries() const { return _filtered; }
    // The categories present in the log, sorted.
    QStringList modules() const;

    // Puts the filtered entries on the clipboard and tells how many.
    Q_INVOKABLE void copyFiltered();
    // "kestrix-gui-" and the current time in milliseconds since the epoch, ".jsonl".
    Q_INVOKABLE QString suggestedExportFileName() const;
    // Writes the filtered entries to the chosen file (the save dialog's answer); reports the outcome.
    Q_INVOKABLE void exportFiltered(const QUrl &file);
    // The delete action: asks first. Only a yes clears the log.
    Q_INVOKABLE void requestClear();
    Q_INVOKABLE void answerClear(bool confirmed);

    // Replaces the system clipboard (tests).
    void setClipboardWriter(std::function<void(const QString &)> writer) { _clipboardWriter = std::move(writer); }

signals:
    void filterChanged();
    void viewChanged();
    void clearConfirmationChanged();
    // A notice for the operator, shown as a snack bar of the family "logs.notice".
    void noticeRequested(const QString &family, const QString &message);

private:
    void _onEntries(const QList<AppLogEntry> &entries);
    void _refilter();
    bool _passes(const AppLogEntry &entry, const QString &query, const QString &module) const;
    QString _effectiveModule() const;
    void _notify(const QString &message);
    QCoro::Task<void> _export(QString path, QList<AppLogEntry> entries);
    QCoro::Task<void> _clear();

    std::shared_ptr<AppLogService> _service;
    ProviderSubscription _entriesSubscription;
    QList<AppLogEntry> _entries;
    QList<AppLogEntry> _filtered;
    QString _searchText;
    QString _selectedLevel;
    QString _selectedModule;
    bool _clearConfirmationOpen = false;
    std::function<void(const QString &)> _clipboardWriter;
};

} // namespace kestrix
