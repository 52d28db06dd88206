/*
 * Keeps a filtered view of the application log and runs the copy, export and clear commands on it.
 * The provider subscription delivers the entries to _onEntries, which replaces the stored list;
 * that and each filter setter end in _refilter, which rebuilds the filtered list and emits
 * viewChanged. Cards, copy and export all read this filtered list, while the module choices come
 * from the full one. Export and clear are coroutines that may outlast the page, so they hold the
 * service themselves and check that the page still exists before showing a notice.
 */
#include "kestrix_gui_core/screens/app_log_screen.h"

#include "kestrix_gui_core/models/app_log_level.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace kestrix {

namespace {

const QString kLevelOptionPrefix = QStringLiteral("logs.level.option.");
const QString kModuleOptionPrefix = QStringLiteral("logs.module.option.");

// One entry of a filter menu. An empty value stands for no restriction, matching the empty
// selection in the setters.
QVariantMap option(const QString &key, const QString &label, const QString &value)
{
    return {{QStringLiteral("key"), key}, {QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Local time as the cards show it: 2026-12-15 08:30:00.125 (the year in plain decimal).
QString cardTime(const AppLogEntry &entry)
{
    const QDateTime local = entry.timestamp().toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // The multi-argument arg() fills %1 to %6 in one pass and leaves %7 for the milliseconds,
    // padded to three digits: 5 becomes "005".
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(QString::number(date.year()), twoDigits(date.month()), twoDigits(date.day()), twoDigits(time.hour()),
             twoDigits(time.minute()), twoDigits(time.second()))
        .arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString detailsText(const AppLogEntry &entry)
{
    QStringList lines;
    for (const auto &[key, value] : entry.details()) {
        lines.append(key + QStringLiteral(": ") + value);
    }
    return lines.join(QLatin1Char('\n'));
}

void writeSystemClipboard(const QString &text)
{
    // Without a QGuiApplication there is no clipboard, and the text is dropped.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        application->clipboard()->setText(text);
    }
}

} // namespace

AppLogScreenState::AppLogScreenState(QObject *parent) : AppLogScreenState(ProviderScope::requireContainer(), parent) {}

AppLogScreenState::AppLogScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _service(container.read(appLogServiceProvider)), _clipboardWriter(writeSystemClipboard)
{
    _entriesSubscription = container.listen(
        appLogEntriesProvider, [this](const QList<AppLogEntry> &entries) { _onEntries(entries); }, true);
}

AppLogScreenState::~AppLogScreenState() = default;

void AppLogScreenState::setSearchText(const QString &text)
{
    // Setting the same text again neither signals nor filters, which also stops a two-way QML
    // binding from looping.
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    emit filterChanged();
    _refilter();
}

void AppLogScreenState::setSelectedLevel(const QString &level)
{
    if (level == _selectedLevel) {
        return;
    }
    _selectedLevel = level;
    emit filterChanged();
    _refilter();
}

void AppLogScreenState::setSelectedModule(const QString &module)
{
    if (module == _selectedModule) {
        return;
    }
    _selectedModule = module;
    emit filterChanged();
    _refilter();
}

// The "all" option comes first, so each level sits one place after its index in allAppLogLevels();
// levelIndex() relies on this.
QVariantList AppLogScreenState::levelOptions() const
{
    QVariantList options{option(kLevelOptionPrefix + QStringLiteral("all"), QStringLiteral("全部级别"), QString())};
    for (const AppLogLevel level : allAppLogLevels()) {
        options.append(option(kLevelOptionPrefix + wireCode(level), displayLabel(level), wireCode(level)));
    }
    return options;
}

// The set drops repeated categories before sorting: entries from "b", "a", "b" give "a", "b".
QStringList AppLogScreenState::modules() const
{
    QSet<QString> seen;
    QStringList categories;
    for (const AppLogEntry &entry : _entries) {
        if (!seen.contains(entry.category())) {
            seen.insert(entry.category());
            categories.append(entry.category());
        }
    }
    std::sort(categories.begin(), categories.end());
    return categories;
}

QVariantList AppLogScreenState::moduleOptions() const
{
    QVariantList options{option(kModuleOptionPrefix + QStringLiteral("all"), QStringLiteral("全部模块"), QString())};
    for (const QString &category : modules()) {
        options.append(option(kModuleOptionPrefix + category, category, category));
    }
    return options;
}

// Position of the selected level in levelOptions(). The first level gives 1, because 0 is the
// "all" option; an empty or unknown code also gives 0.
int AppLogScreenState::levelIndex() const
{
    const QList<AppLogLevel> &levels = allAppLogLevels();
    for (qsizetype index = 0; index < levels.size(); ++index) {
        if (wireCode(levels.at(index)) == _selectedLevel) {
            return static_cast<int>(index) + 1;
        }
    }
    return 0;
}

int AppLogScreenState::moduleIndex() const
{
    const QString module = _effectiveModule();
    // _effectiveModule() returns only categories found in the entries, so indexOf cannot fail
    // here. With modules "a" and "b", selecting "b" gives 1 + 1 = 2.
    return module.isEmpty() ? 0 : static_cast<int>(modules().indexOf(module)) + 1;
}

// A selected category that has no entries filters nothing, yet _selectedModule keeps it. The
// filter therefore applies again by itself once such an entry arrives.
QString AppLogScreenState::_effectiveModule() const
{
    if (_selectedModule.isEmpty()) {
        return {};
    }
    const bool present = std::any_of(_entries.cbegin(), _entries.cend(),
                                     [this](const AppLogEntry &entry) { return entry.category() == _selectedModule; });
    return present ? _selectedModule : QString();
}

QVariantList AppLogScreenState::cards() const
{
    QVariantList cards;
    cards.reserve(_filtered.size());
    // The filtered list is in log order, oldest first, so walking it backwards puts the newest
    // card on top.
    for (auto entry = _filtered.crbegin(); entry != _filtered.crend(); ++entry) {
        const AppLogLevel level = entry->level();
        cards.append(QVariantMap{
            {QStringLiteral("id"), entry->id()},
            {QStringLiteral("key"), QStringLiteral("logs.item.") + entry->id() + QStringLiteral(".details")},
            {QStringLiteral("level"), wireCode(level)},
            {QStringLiteral("levelLabel"), displayLabel(level)},
            {QStringLiteral("message"), entry->message()},
            {QStringLiteral("subtitle"), cardTime(*entry) + QStringLiteral(" · ") + entry->category()},
            {QStringLiteral("hasDetails"), !entry->details().isEmpty()},
            {QStringLiteral("detailsText"), detailsText(*entry)},
            {QStringLiteral("initiallyExpanded"), level == AppLogLevel::error || level == AppLogLevel::critical},
        });
    }
    return cards;
}

QString AppLogScreenState::summaryText() const
{
    QString text = QStringLiteral("显示 %1/%2 条 · 密码、令牌和凭据字段自动脱敏 · 不记录相机图像")
                       .arg(_filtered.size())
                       .arg(_entries.size());
    // The second line appears only if there is a service that reports a non-empty log file path.
    const QString file = _service ? _service->logFilePath() : QString();
    if (!file.isEmpty()) {
        text += QStringLiteral("\n本地文件：") + file;
    }
    return text;
}

void AppLogScreenState::_onEntries(const QList<AppLogEntry> &entries)
{
    _entries = entries;
    // Filtering again at once keeps _filtered from holding entries of an earlier list, and its
    // viewChanged covers the total count and the module options too.
    _refilter();
}

// All three conditions must hold, and an empty one lets everything through. contains() is
// case-sensitive here; the query arrives trimmed and in lower case from _refilter.
bool AppLogScreenState::_passes(const AppLogEntry &entry, const QString &query, const QString &module) const
{
    return (_selectedLevel.isEmpty() || wireCode(entry.level()) == _selectedLevel) &&
           (module.isEmpty() || entry.category() == module) &&
           (query.isEmpty() || entry.searchableText().contains(query));
}

void AppLogScreenState::_refilter()
{
    const QString query = _searchText.trimmed().toLower();
    // Worked out once per pass, since finding it scans the entries.
    const QString module = _effectiveModule();
    _filtered.clear();
    for (const AppLogEntry &entry : std::as_const(_entries)) {
        if (_passes(entry, query, module)) {
            _filtered.append(entry);
        }
    }
    emit viewChanged();
}

void AppLogScreenState::_notify(const QString &message)
{
    // The snack bar on show is removed first, so the new notice takes its place.
    _messenger.removeCurrentSnackBar();
    showDiagnosticNotice(_messenger, kNoticeFamily, message);
    emit noticeRequested(kNoticeFamily, message);
}

void AppLogScreenState::copyFiltered()
{
    if (_filtered.isEmpty()) {
        return;
    }
    // Formats the filtered list, so entries hidden by the filters are not copied.
    _clipboardWriter(AppLogService::formatForClipboard(_filtered));
    _notify(QStringLiteral("已复制 %1 条日志").arg(_filtered.size()));
}

QString AppLogScreenState::suggestedExportFileName() const
{
    return QStringLiteral("kestrix-gui-%1.jsonl").arg(QDateTime::currentMSecsSinceEpoch());
}

void AppLogScreenState::exportFiltered(const QUrl &file)
{
    // A URL that is not a local file is passed on as its full text. An empty URL gives an empty
    // path and ends the export below.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    if (path.isEmpty() || !_service) {
        return; // the save dialog was cancelled
    }
    // The task is not awaited: it runs on by itself. The entries are passed by value, so filter
    // changes or new log lines during the write do not alter what is exported.
    _export(path, _filtered);
}

QCoro::Task<void> AppLogScreenState::_export(QString path, QList<AppLogEntry> entries)
{
    // The page may be destroyed during the await. The local service pointer keeps the service
    // usable until then and for logging a failure, and no member may be touched before the check
    // of self.
    QPointer<AppLogScreenState> self(this);
    const std::shared_ptr<AppLogService> service = _service;
    std::optional<QString> failure;
    try {
        co_await service->exportEntries(path, entries);
    } catch (const std::exception &error) {
        // A failure is logged even when the page is gone; only the notice depends on the page.
        service->error(QStringLiteral("system.logging"), QStringLiteral("导出 GUI 日志失败"), error);
        failure = displayErrorText(error);
    }
    // A page closed meanwhile shows nothing.
    if (!self) {
        co_return;
    }
    _notify(failure ? QStringLiteral("导出失败：") + *failure : QStringLiteral("已导出 %1 条日志").arg(entries.size()));
}

void AppLogScreenState::requestClear()
{
    // A second request while the question is open is ignored, as is one for an empty log.
    if (_clearConfirmationOpen || !canClear()) {
        return;
    }
    _clearConfirmationOpen = true;
    emit clearConfirmationChanged();
}

void AppLogScreenState::answerClear(bool confirmed)
{
    if (!_clearConfirmationOpen) {
        return;
    }
    // Closing the question before acting means that a repeated answer is ignored and cannot start
    // a second clear.
    _clearConfirmationOpen = false;
    emit clearConfirmationChanged();
    if (confirmed && _service) {
        _clear();
    }
}

QCoro::Task<void> AppLogScreenState::_clear()
{
    // As in _export, the page may vanish during the await, so both outcomes check self before
    // showing a notice.
    QPointer<AppLogScreenState> self(this);
    const std::shared_ptr<AppLogService> service = _service;
    try {
        co_await service->clear();
    } catch (const std::exception &error) {
        service->error(QStringLiteral("system.logging"), QStringLiteral("清空 GUI 日志失败"), error);
        if (self) {
            _notify(QStringLiteral("清空失败：") + displayErrorText(error));
        }
        co_return;
    }
    if (self) {
        _notify(QStringLiteral("GUI 日志已清空"));
    }
}

} // namespace kestrix
