#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_notifier.h"

#include <QString>

#include <optional>

namespace kestrix {

// The one store of saved joint trajectories, shared by the teaching page and the block programs.
inline const NotifierProvider<SavedTrajectoriesNotifier> savedTrajectoriesProvider{"savedTrajectories"};

// What went wrong reading or writing the saved trajectories on disk, one Chinese line per failure since the
// start; none while everything was kept.
inline const StateProvider<std::optional<QString>> savedTrajectoriesStorageErrorProvider{
    "savedTrajectoriesStorageError", [](Ref &) { return std::optional<QString>{}; }};

} // namespace kestrix
