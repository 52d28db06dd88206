#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// The attached part of Diag: the stable key a control carries ("shell.refresh").
class DiagAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)

public:
    explicit DiagAttached(QObject *parent) : QObject(parent) {}

    QString key() const { return _key; }
    void setKey(const QString &key);

signals:
    void keyChanged();

private:
    QString _key;
};

// `Diag.key` in QML: every keyed control names itself with it, and the diagnostics snapshots and
// the UI tests find controls by it. Not instantiable; only the attached property is used.
class Diag : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Diag only provides the attached property Diag.key")
    QML_ATTACHED(DiagAttached)

public:
    static DiagAttached *qmlAttachedProperties(QObject *object) { return new DiagAttached(object); }

    // The key an object carries, or an empty text.
    static QString keyOf(const QObject *object);
    // The first object at or below `root` (QObject children and Qt Quick child items) with `key`.
    static QObject *findByKey(QObject *root, const QString &key);
};

} // namespace kestrix
