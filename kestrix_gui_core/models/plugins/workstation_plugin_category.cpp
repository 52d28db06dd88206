/*
 * Keeps the texts of each plug-in category in one table that all conversions share. Going from
 * category to text indexes the table by the enumerator's value; going from JSON text to category
 * searches it.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_category.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <array>

namespace kestrix {

namespace {

struct CategoryForms {
    WorkstationPluginCategory category;
    const char *name;
    const char *jsonValue;
    const char *label;
};

const std::array<CategoryForms, 3> &categoryForms()
{
    // Rows must stand in the order of the enumerators, because formsOf uses the value as an index:
    // nativeHelper is 1 and so picks the second row. A new category needs its row at the matching
    // place and a larger array size.
    static const std::array<CategoryForms, 3> forms{{
        {WorkstationPluginCategory::coreWorkstation, "coreWorkstation", "core_workstation", "工作台功能"},
        {WorkstationPluginCategory::nativeHelper, "nativeHelper", "native_helper", "工具"},
        {WorkstationPluginCategory::optionalBackend, "optionalBackend", "optional_backend", "增强功能"},
    }};
    return forms;
}

const CategoryForms &formsOf(WorkstationPluginCategory category)
{
    return categoryForms()[static_cast<std::size_t>(category)];
}

} // namespace

WorkstationPluginCategory workstationPluginCategoryFromJsonValue(const QString &value)
{
    for (const CategoryForms &forms : categoryForms()) {
        // The match is exact and case-sensitive, so "nativeHelper" is refused where
        // "native_helper" is accepted.
        if (value == QLatin1String(forms.jsonValue)) {
            return forms.category;
        }
    }
    throw FormatException(QStringLiteral("未知插件分类: ") + value);
}

QString workstationPluginCategoryJsonValue(WorkstationPluginCategory category)
{
    return QString::fromLatin1(formsOf(category).jsonValue);
}

QString workstationPluginCategoryLabel(WorkstationPluginCategory category)
{
    // The labels are Chinese and need UTF-8 decoding; Latin-1, enough for the ASCII names and JSON
    // values, would turn each byte into a character of its own.
    return QString::fromUtf8(formsOf(category).label);
}

QString toString(WorkstationPluginCategory category)
{
    return QStringLiteral("WorkstationPluginCategory.") + QString::fromLatin1(formsOf(category).name);
}

} // namespace kestrix
