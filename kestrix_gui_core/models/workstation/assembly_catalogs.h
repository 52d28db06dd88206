#pragma once

#include "kestrix_gui_core/models/workstation/assembly_part_spec.h"
#include "kestrix_gui_core/models/workstation/assembly_process_spec.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The assembly catalogues of the workstation service: the parts it knows and the processes that handle them.
// The counts are the service's own, not compared with the lists. Immutable values.
namespace kestrix {

struct AssemblyPartsCatalog {
    QList<AssemblyPartSpec> parts;
    qint64 partCount = 0;
    std::optional<QString> assetsRoot;

    static AssemblyPartsCatalog fromJson(const QJsonObject &json);
};

struct AssemblyProcessesCatalog {
    QList<AssemblyProcessSpec> processes;
    qint64 processCount = 0;
    std::optional<QString> tasksRoot;

    static AssemblyProcessesCatalog fromJson(const QJsonObject &json);
};

} // namespace kestrix
