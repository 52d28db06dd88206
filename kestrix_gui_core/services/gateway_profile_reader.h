#pragma once

#include "kestrix_gui_core/models/product_profile.h"

#include <QJsonObject>

#include <optional>

namespace kestrix {

// The product profile a gateway reply ("arms_list" or "product_profile") carries, wherever the
// controller put it: the first candidate that ProductProfile::fromJson accepts, candidates that fail
// to parse skipped; none when no candidate parses.
std::optional<ProductProfile> profileFromArmsList(const QJsonObject &reply);

} // namespace kestrix
