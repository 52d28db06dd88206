#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kestrix {

class Group;

// A model file that cannot be read or is not a usable binary glTF; the message says why.
class GltfLoadException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// Reads binary glTF (.glb) files into scene trees, keeping every node's name, place in the
// hierarchy and transform (TRS or matrix). Meshes bring positions, normals (computed when the
// file has none) and indices; materials their base colour, opacity, emission, metalness,
// roughness and face side. Textures, skins, animations, cameras and morph targets are not
// read; external files are never opened. Every count and offset is checked against the file,
// so broken input ends in `GltfLoadException`, never in a crash. Stateless.
class GltfLoader {
public:
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

    // The file's default scene (else its first) as a group named like that scene, whose
    // children are the scene's root nodes.
    static std::unique_ptr<Group> loadFile(const QString &path);
    static std::unique_ptr<Group> loadBinary(const QByteArray &bytes);

    // Where an application asset path ("packages/kestrix_gui_core/assets/models/arm.glb") is
    // found among the application's resources.
    static QString resourcePathForAsset(const QString &assetPath);
};

} // namespace kestrix
