#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QSet>
#include <QString>

namespace kestrix {

// A peripheral of a controller's product profile (a camera, for instance) and the arm it is
// attached to. Part of ProductProfile. Immutable.
class ProductPeripheral {
    Q_GADGET
    Q_PROPERTY(QString peripheralId READ peripheralId CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString attachedTo READ attachedTo CONSTANT)

public:
    static inline const QString kCameraKind = QStringLiteral("camera");
    static inline const QString kRgbPreviewCapability = QStringLiteral("rgb_preview");

    ProductPeripheral() = default;
    ProductPeripheral(QString peripheralId, QString kind, QString attachedTo, QSet<QString> capabilities)
        : _peripheralId(std::move(peripheralId)), _kind(std::move(kind)), _attachedTo(std::move(attachedTo)),
          _capabilities(std::move(capabilities))
    {
    }

    // Strict: "capabilities" must be an array ("peripheral capabilities must be an array"); the
    // first missing required field raises "missing <key>".
    static ProductPeripheral fromJson(const QJsonObject &json);

    const QString &peripheralId() const { return _peripheralId; }
    const QString &kind() const { return _kind; }
    // The arm id the peripheral belongs to.
    const QString &attachedTo() const { return _attachedTo; }
    const QSet<QString> &capabilities() const { return _capabilities; }
    bool supportsRgbPreview() const { return _capabilities.contains(kRgbPreviewCapability); }

    bool operator==(const ProductPeripheral &other) const = default;

private:
    QString _peripheralId;
    QString _kind;
    QString _attachedTo;
    QSet<QString> _capabilities;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ProductPeripheral)
