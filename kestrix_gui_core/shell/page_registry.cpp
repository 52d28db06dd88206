/*
 * Answers a tab name with the QML component of its page. Three tabs go to the builders of the
 * current composition, and the others are looked up in a static table, compiled and cached by tab
 * name. A replaced or changed composition raises the revision and signals, so bindings ask again;
 * the cached core pages are unaffected by that.
 */
#include "kestrix_gui_core/shell/page_registry.h"

#include <QFile>
#include <QQmlEngine>

#include <algorithm>

namespace kestrix {

namespace {

constexpr auto kModuleResourceRoot = ":/qt/qml/Kestrix/";

} // namespace

const QList<PageRegistry::CorePage> &PageRegistry::corePages()
{
    // A page joins this table in the same change that adds its file.
    static const QList<CorePage> pages{
        {"interaction", "kestrix_gui_core/screens/interactive/InteractiveControlScreen.qml"},
        {"joints", "kestrix_gui_core/screens/JointControlScreen.qml"},
        {"logs", "kestrix_gui_core/screens/AppLogScreen.qml"},
        {"pose", "kestrix_gui_core/screens/pose/PoseControlScreen.qml"},
    };
    return pages;
}

QUrl PageRegistry::corePageUrl(const CorePage &page)
{
    // The root begins with ":/", the form QFile reads, so putting "qrc" in front yields the
    // "qrc:/qt/qml/Kestrix/..." URL that the QML engine loads.
    return QUrl(QStringLiteral("qrc") + QString::fromUtf8(kModuleResourceRoot) + QString::fromUtf8(page.file));
}

QStringList PageRegistry::missingCorePages()
{
    QStringList missing;
    for (const CorePage &page : corePages()) {
        if (!QFile::exists(QString::fromUtf8(kModuleResourceRoot) + QString::fromUtf8(page.file))) {
            missing << QString::fromUtf8(page.file);
        }
    }
    return missing;
}

void PageRegistry::setComposition(ControlAppComposition *composition)
{
    if (_composition == composition) {
        return;
    }
    // Drops each connection from the old composition to this object, so its later changes no
    // longer raise the revision.
    if (_composition) {
        disconnect(_composition, nullptr, this, nullptr);
    }
    _composition = composition;
    if (_composition) {
        connect(_composition, &ControlAppComposition::changed, this, [this] {
            // Raised before the signal, so that a binding woken by it reads the new number.
            ++_revision;
            emit changed();
        });
    }
    ++_revision;
    emit changed();
}

QQmlComponent *PageRegistry::pageFor(const QString &tab)
{
    // These tabs never reach the core table: without a composition they have no page, even if the
    // table had an entry for them.
    if (tab == QStringLiteral("connection") || tab == QStringLiteral("camera") || tab == QStringLiteral("apps")) {
        return _productPage(tab);
    }
    return _corePage(tab);
}

QQmlComponent *PageRegistry::_productPage(const QString &tab) const
{
    if (!_composition) {
        return nullptr;
    }
    if (tab == QStringLiteral("connection")) {
        return _composition->connectionPageBuilder();
    }
    if (tab == QStringLiteral("camera")) {
        return _composition->cameraPageBuilder();
    }
    return _composition->appsPageBuilder();
}

QQmlComponent *PageRegistry::_corePage(const QString &tab)
{
    if (QQmlComponent *known = _coreComponents.value(tab)) {
        return known;
    }
    const auto &pages = corePages();
    const auto page = std::find_if(pages.begin(), pages.end(),
                                   [&](const CorePage &entry) { return QString::fromUtf8(entry.tab) == tab; });
    QQmlEngine *engine = qmlEngine(this);
    // A failed lookup is not cached, so a call made before this object has a QML engine can
    // succeed later.
    if (page == pages.end() || !engine) {
        return nullptr;
    }
    // Compiled on first use and kept: a tab switch must not compile its page again.
    auto *component = new QQmlComponent(engine, corePageUrl(*page), QQmlComponent::PreferSynchronous, this);
    _coreComponents.insert(tab, component);
    return component;
}

} // namespace kestrix
