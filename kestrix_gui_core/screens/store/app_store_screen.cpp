/*
 * Keeps the full list of sample programs and derives the visible cards from it whenever the search
 * text changes. A tap copies the matching program into _dialogProgram, whose presence alone means
 * that the dialog is open. Answering empties it and, if accepted, emits the program.
 */
#include "kestrix_gui_core/screens/store/app_store_screen.h"

#include "kestrix_gui_core/screens/store/app_store_local_apps.h"

#include <utility>

namespace kestrix {

AppStoreScreenState::AppStoreScreenState(QObject *parent) : QObject(parent), _localApps(buildLocalStoreApps())
{
    _tasks.show(_localApps);
}

QList<Program> AppStoreScreenState::filteredApps() const
{
    // Only the comparison uses the trimmed, lower-case text: " ABC " searches for "abc", and
    // blanks alone show the whole list.
    const QString query = _searchText.trimmed().toLower();
    if (query.isEmpty()) {
        return _localApps;
    }
    QList<Program> found;
    for (const Program &program : _localApps) {
        // A missing description counts as empty and cannot match, since the query is not empty
        // here.
        if (program.name().toLower().contains(query) || program.author().toLower().contains(query) ||
            program.description().value_or(QString()).toLower().contains(query)) {
            found.append(program);
        }
    }
    return found;
}

void AppStoreScreenState::setSearchText(const QString &text)
{
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    // The cards are replaced before the signal, because noMatch reads the row count and is
    // announced by that same signal.
    _tasks.show(filteredApps());
    emit searchTextChanged();
}

QString AppStoreScreenState::taskDialogTitle() const
{
    return _dialogProgram ? QStringLiteral("使用 \"") + _dialogProgram->name() + QLatin1Char('"') : QString();
}

QStringList AppStoreScreenState::taskDialogLines() const
{
    if (!_dialogProgram) {
        return {};
    }
    QStringList lines{QStringLiteral("来源: 本地精选任务"), QStringLiteral("作者: ") + _dialogProgram->author()};
    if (_dialogProgram->description()) {
        lines << QStringLiteral("描述: ") + *_dialogProgram->description();
    }
    lines << QStringLiteral("积木数量: %1").arg(_dialogProgram->blocks().size());
    return lines;
}

void AppStoreScreenState::openLocalTask(const QString &programId)
{
    for (const Program &program : std::as_const(_localApps)) {
        if (program.id() == programId) {
            _dialogProgram = program;
            emit taskDialogChanged();
            return;
        }
    }
}

void AppStoreScreenState::answerLocalTask(bool use)
{
    if (!_dialogProgram) {
        return;
    }
    // The program is taken out and the dialog closed before programChosen, so its handlers see a
    // closed dialog and a second answer does nothing.
    const Program program = *std::exchange(_dialogProgram, std::nullopt);
    emit taskDialogChanged();
    if (use) {
        emit programChosen(QVariant::fromValue(program));
    }
}

} // namespace kestrix
