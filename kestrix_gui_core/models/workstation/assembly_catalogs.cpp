/*
 * Fills the part and process catalogues from JSON, with recordList building the entries of each
 * list. The count comes from a key of its own and can differ from the list's length, so loops and
 * indexes must go by the list.
 */
#include "kestrix_gui_core/models/workstation/assembly_catalogs.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

AssemblyPartsCatalog AssemblyPartsCatalog::fromJson(const QJsonObject &json)
{
    AssemblyPartsCatalog catalog;
    catalog.parts = recordList<AssemblyPartSpec>(json, QStringLiteral("parts"));
    catalog.partCount = requireInt(json, QStringLiteral("partCount"));
    catalog.assetsRoot = optionalText(json, QStringLiteral("assetsRoot"));
    return catalog;
}

AssemblyProcessesCatalog AssemblyProcessesCatalog::fromJson(const QJsonObject &json)
{
    AssemblyProcessesCatalog catalog;
    catalog.processes = recordList<AssemblyProcessSpec>(json, QStringLiteral("processes"));
    catalog.processCount = requireInt(json, QStringLiteral("processCount"));
    catalog.tasksRoot = optionalText(json, QStringLiteral("tasksRoot"));
    return catalog;
}

} // namespace kestrix
