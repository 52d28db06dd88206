#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// The line under "VR 未连接" that tells the operator where the headset should connect.
class VrConnectionHint {
public:
    static QString build(bool fetching, const std::optional<QString> &ip, quint16 port);
};

} // namespace kestrix
