#pragma once

#include <QString>

namespace kestrix {

// What the operator (or the controller's one-arm profile) says about the arm being set up: model
// ("mk5", "mk6"), mount ("upright", "side") and side ("left", "right"). A plain value.
struct SingleArmSetupChoice {
    QString model;
    QString mount;
    QString side;

    bool operator==(const SingleArmSetupChoice &other) const = default;
};

} // namespace kestrix
