#pragma once

#include "kestrix_gui_core/shell/control_app_composition.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace kestrix {

// Which page stands on each tab of the shell, in one table: the core's own pages by their QML file, the
// product's pages through the builders of its ControlAppComposition. A tab that nobody registered has no page
// in this build (the shell says so); a registered page whose file is missing stops the start, so a page can
// never silently turn into a placeholder. Created by the shell's QML, one per shell; it creates the core
// pages' components on first use and keeps them.
class PageRegistry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrix::ControlAppComposition *composition READ composition WRITE setComposition NOTIFY changed)
    // Grows whenever what `pageFor` answers may have changed; bindings read it to follow.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    struct CorePage {
        const char *tab;
        const char *file; // inside the Kestrix QML module
    };

    using QObject::QObject;

    // The core pages of this build, by tab.
    static const QList<CorePage> &corePages();
    static QUrl corePageUrl(const CorePage &page);
    // The registered core pages whose file is not in the application; empty when every one is there.
    static QStringList missingCorePages();

    ControlAppComposition *composition() const { return _composition; }
    void setComposition(ControlAppComposition *composition);
    int revision() const { return _revision; }

    // The page component of that tab ("joints", "connection", ...); none when this build has no such page.
    Q_INVOKABLE QQmlComponent *pageFor(const QString &tab);

signals:
    void changed();

private:
    QQmlComponent *_productPage(const QString &tab) const;
    QQmlComponent *_corePage(const QString &tab);

    QPointer<ControlAppComposition> _composition;
    QHash<QString, QQmlComponent *> _coreComponents;
    int _revision = 0;
};

} // namespace kestrix
