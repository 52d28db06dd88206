#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVector3D>

namespace kestrix::testing {

// Writes small binary glTF files for loader tests: nodes, triangle meshes and materials are added
// one by one, and the JSON and the binary chunk stay open for tests that need to break them.
class GlbBuilder {
public:
    GlbBuilder();

    // Returns the node's index.
    int addNode(const QJsonObject &node);
    void setChildren(int node, const QList<int> &children);
    int addMaterial(const QJsonObject &material);
    // One primitive per entry of `parts`; returns the mesh index.
    struct Part {
        QList<QVector3D> positions;
        QList<quint32> indices;
        bool withNormals = true;
        int material = -1;
    };
    int addMesh(const QList<Part> &parts);
    // A unit box (as one primitive) as the mesh of a new mesh index.
    int addBoxMesh(bool withNormals = true, int material = -1);
    int addScene(const QString &name, const QList<int> &roots);

    // Keeps the binary data out of the file and names it by this URI instead.
    void setExternalBufferUri(const QString &uri) { _externalBufferUri = uri; }

    QJsonObject &json() { return _json; }
    QByteArray &binary() { return _binary; }
    QByteArray build() const;

    static QJsonObject node(const QString &name, const QList<double> &translation = {});
    // A box of the given half sizes as one primitive.
    static Part box(const QVector3D &half);
    // A six-joint arm 60 cm tall standing on Y, joint 3 named in capitals ("JOINT3"), a stray "joint7" and the
    // jaws "G_L" and (when asked for) "G_R" under joint 6, each part a small box.
    static QByteArray sixJointArm(bool withRightJaw);

private:
    int appendView(const QByteArray &data, int target);
    int appendAccessor(const QJsonObject &accessor);
    int append(const QString &key, const QJsonObject &value);

    QJsonObject _json;
    QByteArray _binary;
    QString _externalBufferUri;
};

} // namespace kestrix::testing
