/*
 * Walks the item tree below a root once and turns it into a map of window data, controls,
 * displayed texts and repeated explicit ids. For each item the walk asks describe() which control
 * it shows, computes its clipped bounds and passes both to _addControl(), while displayed text
 * goes to _addText(). Flags handed down by value tell the children whether they are hidden, inside
 * a control that is already described, or inside a field that hides its input. Counters kept in
 * the SnapshotWalk object number controls with equal signatures and find repeated keys, so an
 * instance serves a single run.
 */
#include "kestrix_gui_core/diagnostics/gui_snapshot_collector.h"

#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics_scale_scope.h"
#include "kestrix_gui_core/diagnostics/gui_route.h"

#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>
#include <optional>

namespace kestrix {

namespace {

const QString kCoordinateSpace = QStringLiteral("logical_window_pixels_top_left_origin");
const QString kUnnamedRoute = QStringLiteral("unnamed");
// Limits the recursion of both hasPrimaryDescendant() and collectLabelParts().
constexpr int kMaxPrimarySearchDepth = 64;

bool isA(const QObject *object, const char *className)
{
    return object && object->inherits(className);
}

// Whether the object is (or derives from) the component defined in the .qml file of that name; the meta
// objects of such components are named like "ExpansionTile_QMLTYPE_12".
bool hasQmlTypeInChain(const QObject *object, const QString &typeName)
{
    static const QRegularExpression suffix(QStringLiteral("_QML(TYPE)?_\\d+$"));
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (QString::fromLatin1(meta->className()).remove(suffix) == typeName) {
            return true;
        }
    }
    return false;
}

// Attached objects are QObject children of the item they belong to. Scanning the children finds an
// existing one without creating any, so taking a snapshot does not change the scene.
QObject *attachedChild(const QObject *item, const char *className)
{
    for (QObject *child : item->children()) {
        if (child->inherits(className)) {
            return child;
        }
    }
    return nullptr;
}

QString toolTipOf(const QQuickItem *item)
{
    const QObject *toolTip = attachedChild(item, "QQuickToolTipAttached");
    return toolTip ? toolTip->property("text").toString() : QString();
}

QString accessibleNameOf(const QQuickItem *item)
{
    const QObject *accessible = attachedChild(item, "QQuickAccessibleAttached");
    return accessible ? accessible->property("name").toString() : QString();
}

// Turns an empty text into a null value, so that a reader can tell "no text given" from a text.
QVariant textOrNothing(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

bool isReadOnlyTextEdit(const QQuickItem *item)
{
    return isA(item, "QQuickTextEdit") && item->property("readOnly").toBool();
}

// Text and selectable text, as the texts list and the labels take them.
bool isDisplayedText(const QQuickItem *item)
{
    return isA(item, "QQuickText") || isReadOnlyTextEdit(item);
}

// Where the operator types; its content is neither a text entry nor part of a label.
bool isEditableText(const QQuickItem *item)
{
    // A TextInput counts as editable even when it is read-only; only a TextEdit changes sides with
    // its readOnly property.
    return isA(item, "QQuickTextInput") || (isA(item, "QQuickTextEdit") && !isReadOnlyTextEdit(item));
}

bool isTextFieldControl(const QQuickItem *item)
{
    return isA(item, "QQuickTextField") || isA(item, "QQuickTextArea");
}

bool isObscuringField(const QQuickItem *item)
{
    // TextInput.Normal is 0; NoEcho, Password and PasswordEchoOnEdit all hide what is typed.
    return isA(item, "QQuickTextInput") && item->property("echoMode").toInt() != 0;
}

bool isGestureRegion(const QQuickItem *item)
{
    return isA(item, "QQuickMouseArea") || isA(item, "QQuickPinchArea");
}

// Only an area without a key is taken. One with a key is described under that key when the walk
// reaches it.
QQuickItem *directMouseArea(const QQuickItem *item)
{
    for (QQuickItem *child : item->childItems()) {
        if (isA(child, "QQuickMouseArea") && Diag::keyOf(child).isEmpty()) {
            return child;
        }
    }
    return nullptr;
}

// What an item shows as a control. `primary` marks controls that stand for themselves: they are
// still reported inside a list tile or another composite control, and they make an unkeyed gesture
// region around them give way. Non-primary ones are dropped inside a composite control unless they
// have a key.
struct Description {
    OrderedVariantMap map;
    bool primary = false;
    QString kind() const { return map.value(QStringLiteral("kind")).toString(); }
};

OrderedVariantMap base(const QString &kind, bool enabled)
{
    return OrderedVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("enabled"), enabled}};
}

Description describeTextField(QQuickItem *item)
{
    const bool obscured = isObscuringField(item);
    OrderedVariantMap map = base(QStringLiteral("text_field"), item->isEnabled());
    map.insert(QStringLiteral("read_only"), item->property("readOnly").toBool());
    map.insert(QStringLiteral("obscured"), obscured);
    map.insert(QStringLiteral("label"), textOrNothing(item->property("placeholderText").toString()));
    // For an obscured field the "value" entry is left out altogether, so hidden input never enters
    // the map.
    if (!obscured) {
        map.insert(QStringLiteral("value"), item->property("text").toString());
    }
    return {map, true};
}

Description describeSlider(QQuickItem *item)
{
    OrderedVariantMap map = base(QStringLiteral("slider"), item->isEnabled());
    const double from = item->property("from").toDouble();
    const double to = item->property("to").toDouble();
    const double step = item->property("stepSize").toDouble();
    map.insert(QStringLiteral("value"), item->property("value").toDouble());
    map.insert(QStringLiteral("min"), from);
    map.insert(QStringLiteral("max"), to);
    // The number of steps over the range: 0 to 10 with a step of 0.5 gives 20. abs() covers a
    // slider whose `from` exceeds its `to`, rounding absorbs floating point error, and a slider
    // without a step size gets a null value instead of a division by zero.
    map.insert(QStringLiteral("divisions"),
               step > 0 ? QVariant(static_cast<qint64>(std::llround(std::abs(to - from) / step))) : QVariant());
    map.insert(QStringLiteral("label"), QVariant());
    return {map, true};
}

// The order of the tests matters, because inherits() also accepts base classes. SwitchDelegate and
// CheckDelegate derive from ItemDelegate and must be caught before it, and nearly all types here
// derive from AbstractButton, which therefore comes last and takes what is left, such as a plain
// Button or a RadioButton.
std::optional<Description> describeButtonLike(QQuickItem *item)
{
    if (isA(item, "QQuickSwitch") || isA(item, "QQuickSwitchDelegate") || isA(item, "QQuickCheckBox") ||
        isA(item, "QQuickCheckDelegate")) {
        OrderedVariantMap map = base(QStringLiteral("switch"), item->isEnabled());
        map.insert(QStringLiteral("value"), item->property("checked").toBool());
        return Description{map, true};
    }
    if (isA(item, "QQuickTabButton")) {
        return Description{base(QStringLiteral("navigation_destination"), item->isEnabled()), false};
    }
    if (isA(item, "QQuickMenuItem")) {
        OrderedVariantMap map = base(QStringLiteral("button"), item->isEnabled());
        map.insert(QStringLiteral("value"), item->property("text").toString());
        return Description{map, false};
    }
    if (isA(item, "QQuickItemDelegate")) {
        OrderedVariantMap map = base(QStringLiteral("list_tile"), item->isEnabled());
        map.insert(QStringLiteral("value"),
                   item->property("highlighted").toBool() || item->property("checked").toBool());
        return Description{map, false};
    }
    if (isA(item, "QQuickToolButton")) {
        OrderedVariantMap map = base(QStringLiteral("icon_button"), item->isEnabled());
        map.insert(QStringLiteral("tooltip"), textOrNothing(toolTipOf(item)));
        return Description{map, true};
    }
    if (isA(item, "QQuickRoundButton")) {
        OrderedVariantMap map = base(QStringLiteral("button"), item->isEnabled());
        map.insert(QStringLiteral("tooltip"), textOrNothing(toolTipOf(item)));
        return Description{map, true};
    }
    if (isA(item, "QQuickAbstractButton")) {
        return Description{base(QStringLiteral("button"), item->isEnabled()), true};
    }
    return std::nullopt;
}

// The control an item shows, or none (see the table of kinds in the header).
std::optional<Description> describe(QQuickItem *item)
{
    // Tested before the Qt Quick classes, so the component keeps its own kind whatever its root
    // element derives from.
    if (hasQmlTypeInChain(item, QStringLiteral("ExpansionTile"))) {
        OrderedVariantMap map = base(QStringLiteral("expansion_tile"), item->isEnabled());
        const QVariant expanded = item->property("expanded");
        map.insert(QStringLiteral("expanded"), expanded.isValid() ? QVariant(expanded.toBool()) : QVariant());
        return Description{map, true};
    }
    if (isTextFieldControl(item)) {
        return describeTextField(item);
    }
    if (isA(item, "QQuickSlider")) {
        return describeSlider(item);
    }
    if (isA(item, "QQuickComboBox")) {
        OrderedVariantMap map = base(QStringLiteral("dropdown"), item->isEnabled());
        // A combo box without a selection has index -1 and reports null, which differs from a
        // selected entry with empty text.
        const bool selected = item->property("currentIndex").toInt() >= 0;
        map.insert(QStringLiteral("value"), selected ? QVariant(item->property("currentText").toString()) : QVariant());
        return Description{map, true};
    }
    if (std::optional<Description> button = describeButtonLike(item)) {
        return button;
    }
    if (isGestureRegion(item)) {
        return Description{base(QStringLiteral("gesture"), item->isEnabled()), false};
    }
    // A keyed item with a MouseArea directly inside is reported as the gesture itself, with the
    // enabled state of the area. The area is not reported a second time: the walk treats the keyed
    // gesture as composite, and an unkeyed area is not primary.
    if (!Diag::keyOf(item).isEmpty()) {
        if (const QQuickItem *area = directMouseArea(item)) {
            return Description{base(QStringLiteral("gesture"), area->isEnabled()), false};
        }
    }
    return std::nullopt;
}

// Looks at children only, not at the item itself. Beyond the depth limit the answer is false, so
// the gesture region that asked is kept.
bool hasPrimaryDescendant(const QQuickItem *item, int depth = 0)
{
    if (depth > kMaxPrimarySearchDepth) {
        return false;
    }
    for (QQuickItem *child : item->childItems()) {
        const std::optional<Description> description = describe(child);
        if ((description && description->primary) || hasPrimaryDescendant(child, depth + 1)) {
            return true;
        }
    }
    return false;
}

bool isUnderNavigationBar(const QQuickItem *item)
{
    for (const QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (isA(parent, "QQuickTabBar") || hasQmlTypeInChain(parent, QStringLiteral("ShellNavigationBar"))) {
            return true;
        }
    }
    return false;
}

// The control id that a PinchArea takes from the nearest scale scope above it. The search ends at
// that scope even if its id is empty; other items get no scoped key.
QString scopedKeyOf(const QQuickItem *item)
{
    if (!isA(item, "QQuickPinchArea")) {
        return {};
    }
    for (const QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (const auto *scope = qobject_cast<const GuiDiagnosticsScaleScope *>(parent)) {
            return scope->controlId();
        }
    }
    return {};
}

QString encodeUriComponent(const QString &text)
{
    // Besides letters, digits and "-._~", the characters !*'() stay as they are. "Open file (1)"
    // becomes "Open%20file%20(1)", and a colon becomes %3A, so a label cannot add a separator to
    // the signature.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

OrderedVariantMap rectangleMap(const QRectF &rect)
{
    return OrderedVariantMap{{QStringLiteral("x"), rect.x()},
                             {QStringLiteral("y"), rect.y()},
                             {QStringLiteral("width"), rect.width()},
                             {QStringLiteral("height"), rect.height()}};
}

QVariant rectangleOrNothing(const std::optional<QRectF> &rect)
{
    return rect ? QVariant::fromValue(rectangleMap(*rect)) : QVariant();
}

// State passed down the tree by value, so a change for one branch does not reach its siblings.
// `insideControl` means that an ancestor is already reported as a control, `compositeControl` that
// the closest such ancestor may still hold primary controls worth reporting, and `obscured` that
// texts below must not be listed.
struct Flags {
    bool visible = true;
    bool insideControl = false;
    bool compositeControl = false;
    bool obscured = false;
};

// One snapshot's walk; see collectGuiSnapshot.
class SnapshotWalk {
public:
    explicit SnapshotWalk(QQuickItem *root) : _root(root), _window(root->window())
    {
        if (_window) {
            _windowRect = QRectF(0, 0, _window->width(), _window->height());
        }
        // The search looks for the popup overlay among the direct children of the root, so the
        // root has to be the window's content item for modal popups to be seen. The result holds
        // for the whole walk.
        _topModal = _findTopModal();
    }

    OrderedVariantMap run()
    {
        _walk(_root, Flags{});
        QVariantList duplicates;
        // Goes through the ids in the order they were first met, because the order of a QHash is
        // not stable.
        for (const QString &id : std::as_const(_explicitOrder)) {
            if (_explicitCounts.value(id) > 1) {
                duplicates.append(id);
            }
        }
        return OrderedVariantMap{
            {QStringLiteral("window"), QVariant::fromValue(_windowMap())},
            {QStringLiteral("controls"), _controls},
            {QStringLiteral("texts"), _texts},
            {QStringLiteral("duplicate_ids"), duplicates},
        };
    }

private:
    OrderedVariantMap _windowMap() const
    {
        return OrderedVariantMap{
            {QStringLiteral("width"), _windowRect.width()},
            {QStringLiteral("height"), _windowRect.height()},
            {QStringLiteral("device_pixel_ratio"), _window ? _window->effectiveDevicePixelRatio() : 1.0},
            {QStringLiteral("coordinate_space"), kCoordinateSpace},
        };
    }

    QQuickItem *_findTopModal() const { return GuiRoute::topModalPopupItem(_root); }

    static QQuickItem *routeOf(QQuickItem *item) { return GuiRoute::routeOf(item); }

    static QString routeName(const QQuickItem *route)
    {
        if (!route) {
            return kUnnamedRoute;
        }
        // The visual item of a popup is a child object of the popup, and the objectName set in QML
        // sits on the popup. A stack page carries its name itself.
        const QObject *named = isA(route, "QQuickPopupItem") && route->parent() ? route->parent() : route;
        return named->objectName().isEmpty() ? kUnnamedRoute : named->objectName();
    }

    bool routeIsCurrent(QQuickItem *route) const { return GuiRoute::isRouteCurrent(route, _topModal); }

    // The item's rectangle in window coordinates, ignoring clipping. A rotated item gets its
    // bounding box. Items without a window, without area or with a non-finite transform have none,
    // so callers can rely on a finite rectangle of positive size.
    static std::optional<QRectF> layoutRect(const QQuickItem *item)
    {
        if (!item->window() || item->width() <= 0 || item->height() <= 0) {
            return std::nullopt;
        }
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!std::isfinite(rect.left()) || !std::isfinite(rect.top()) || !std::isfinite(rect.right()) ||
            !std::isfinite(rect.bottom()) || rect.left() >= rect.right() || rect.top() >= rect.bottom()) {
            return std::nullopt;
        }
        return rect;
    }

    // Cuts the layout rectangle down to the viewport of each Flickable above the item; other
    // clipping parents are not considered. An item at y 90 with height 40 in a viewport from 0 to
    // 100 keeps the strip from 90 to 100. An item scrolled out completely has no visible rectangle
    // although its layout rectangle exists.
    static std::optional<QRectF> visibleRect(const QQuickItem *item)
    {
        std::optional<QRectF> rect = layoutRect(item);
        for (const QQuickItem *parent = item->parentItem(); rect && parent; parent = parent->parentItem()) {
            if (!isA(parent, "QQuickFlickable")) {
                continue;
            }
            const std::optional<QRectF> viewport = layoutRect(parent);
            if (!viewport) {
                return std::nullopt;
            }
            const QRectF clipped = rect->intersected(*viewport);
            if (clipped.isEmpty()) {
                return std::nullopt;
            }
            rect = clipped;
        }
        return rect;
    }

    bool onScreen(bool visible, const std::optional<QRectF> &bounds) const
    {
        // Touching the window edge is not enough: in a window 800 wide, an item whose left edge is
        // at 800 is off screen, one at 799 is on it.
        return visible && bounds && bounds->right() > 0 && bounds->left() < _windowRect.width() &&
               bounds->bottom() > 0 && bounds->top() < _windowRect.height();
    }

    // Collects tooltip, accessible name and displayed texts in tree order, each different text
    // once. A button with the accessible name "Save" and a text "Save" thus gets the label "Save",
    // not "Save Save".
    static void collectLabelParts(const QQuickItem *item, QStringList &parts, int depth = 0)
    {
        if (depth > kMaxPrimarySearchDepth) {
            return;
        }
        for (const QString &annotation : {toolTipOf(item), accessibleNameOf(item)}) {
            if (!annotation.isEmpty() && !parts.contains(annotation)) {
                parts.append(annotation);
            }
        }
        for (QQuickItem *child : item->childItems()) {
            // Skipped with everything below it, so what the operator types cannot end up in a
            // label and change the control's signature.
            if (isEditableText(child)) {
                continue;
            }
            if (isDisplayedText(child)) {
                const QString text = child->property("text").toString();
                if (!text.isEmpty() && !parts.contains(text)) {
                    parts.append(text);
                }
                continue;
            }
            collectLabelParts(child, parts, depth + 1);
        }
    }

    // Takes the first source that gives something: the tooltip or label of the description, then
    // the texts inside the control, then the tooltip of the closest ancestor that has one. The
    // ancestor search stops before the route, so a tooltip of the page itself does not name its
    // controls.
    static QString labelOf(const QQuickItem *owner, const Description &description, const QQuickItem *route)
    {
        for (const QString &key : {QStringLiteral("tooltip"), QStringLiteral("label")}) {
            const QString given = description.map.value(key).toString();
            if (!given.isEmpty()) {
                return given;
            }
        }
        QStringList parts;
        collectLabelParts(owner, parts);
        for (const QQuickItem *parent = owner->parentItem(); parts.isEmpty() && parent && parent != route;
             parent = parent->parentItem()) {
            const QString tip = toolTipOf(parent);
            if (!tip.isEmpty()) {
                parts.append(tip);
            }
        }
        return parts.join(QLatin1Char(' ')).trimmed();
    }

    void _walk(QQuickItem *item, Flags flags)
    {
        // Opacity is not inherited as a property value, so a transparent ancestor has to be
        // remembered in the flag. Hidden items are still walked, and their controls are listed
        // with "visible" false.
        flags.visible = flags.visible && item->isVisible() && item->opacity() != 0.0;
        flags.obscured = flags.obscured || isObscuringField(item);
        const QString key = Diag::keyOf(item);

        std::optional<Description> description;
        // Outside any control, and for items with a key, every kind is accepted. Inside a
        // composite control only primary ones are, so a switch in a list tile is reported but a
        // bare mouse area there is not. Inside other controls unkeyed items are parts of the
        // control and are passed over.
        if (!flags.insideControl || !key.isEmpty()) {
            description = describe(item);
        } else if (flags.compositeControl) {
            description = describe(item);
            if (description && !description->primary) {
                description.reset();
            }
        }
        // Resetting the description also leaves insideControl unset for the children; otherwise
        // the controls within the region would be skipped as its parts.
        if (description && description->kind() == QStringLiteral("gesture") && key.isEmpty() &&
            hasPrimaryDescendant(item)) {
            description.reset(); // the controls inside are described instead
        }
        // Must follow the check above, which compares the kind with "gesture" and would no longer
        // match after the change.
        if (description && description->kind() == QStringLiteral("gesture") && isUnderNavigationBar(item)) {
            description->map.insert(QStringLiteral("kind"), QStringLiteral("navigation_destination"));
        }

        const std::optional<QRectF> bounds = visibleRect(item);
        const bool shown = onScreen(flags.visible, bounds);
        // Independent of the description, so a button's caption is listed as a text as well as in
        // the button's label.
        if (isDisplayedText(item) && !flags.obscured && shown) {
            _addText(item, key, *bounds);
        }
        if (description) {
            const std::optional<QRectF> layout = layoutRect(item);
            // A control that is scrolled out of view has a layout rectangle but no visible one. It
            // is still listed, with null bounds, so a reader learns where it lies.
            if (bounds || layout) {
                _addControl(item, key, *description, bounds, layout, shown);
            }
        }

        // Without a description the children inherit both flags unchanged. With one,
        // compositeControl is decided afresh, so a button inside a list tile closes its own
        // contents again.
        Flags childFlags = flags;
        childFlags.insideControl = flags.insideControl || description.has_value();
        if (description) {
            const QString kind = description->kind();
            childFlags.compositeControl =
                kind == QStringLiteral("list_tile") || kind == QStringLiteral("dismissible") ||
                (!key.isEmpty() && (kind == QStringLiteral("gesture") || kind == QStringLiteral("ink_well") ||
                                    kind == QStringLiteral("navigation_destination")));
        }
        for (QQuickItem *child : item->childItems()) {
            _walk(child, childFlags);
        }
    }

    void _addText(QQuickItem *item, const QString &key, const QRectF &bounds)
    {
        const QString text = item->property("text").toString();
        if (text.isEmpty()) {
            return;
        }
        OrderedVariantMap entry{{QStringLiteral("text"), GuiDiagnosticsRedaction::text(text)}};
        if (!key.isEmpty()) {
            const QString id = QStringLiteral("key:") + key;
            // Reached only for text that is on screen, which matches the condition for controls in
            // _addControl().
            _countExplicit(id);
            entry.insert(QStringLiteral("id"), GuiDiagnosticsRedaction::text(id));
            entry.insert(QStringLiteral("key"), GuiDiagnosticsRedaction::text(key));
            entry.insert(QStringLiteral("identity"), QStringLiteral("explicit"));
            entry.insert(QStringLiteral("role"), QStringLiteral("read_only"));
            entry.insert(QStringLiteral("route_current"), routeIsCurrent(routeOf(item)));
        }
        entry.insert(QStringLiteral("bounds"), QVariant::fromValue(rectangleMap(bounds)));
        _texts.append(QVariant::fromValue(entry));
    }

    void _countExplicit(const QString &id)
    {
        if (!_explicitCounts.contains(id)) {
            _explicitOrder.append(id);
        }
        _explicitCounts[id] += 1;
    }

    void _addControl(QQuickItem *item, const QString &key, const Description &description,
                     const std::optional<QRectF> &bounds, const std::optional<QRectF> &layout, bool shown)
    {
        QQuickItem *route = routeOf(item);
        const QString route_ = routeName(route);
        const bool current = routeIsCurrent(route);
        const QString label = labelOf(item, description, route);
        const QString scopedKey = scopedKeyOf(item);
        // The item's own key takes precedence over the id of a surrounding scale scope.
        const QString explicitKey = key.isEmpty() ? scopedKey : key;
        const QString kind = description.kind();

        const QString signature = route_ + QLatin1Char(':') + kind + QLatin1Char(':') + encodeUriComponent(label);
        // Equal signatures are numbered in walk order from 0. Keyed controls advance the counter
        // too, so of three buttons with the same signature the third gets number 2 whether or not
        // the second has a key.
        const int counter = _signatureCounts.value(signature);
        _signatureCounts.insert(signature, counter + 1);
        const QString id = explicitKey.isEmpty() ? QStringLiteral("auto:%1:%2").arg(signature).arg(counter)
                                                 : QStringLiteral("key:") + explicitKey;
        // Only controls on screen count, so a key used again on a covered, invisible page is not
        // reported as a duplicate.
        if (!explicitKey.isEmpty() && shown) {
            _countExplicit(id);
        }

        OrderedVariantMap entry = description.map;
        if (kind == QStringLiteral("slider")) {
            if (const auto *handle = item->property("handle").value<QQuickItem *>()) {
                // Half the handle's width: the handle's centre stays that far from the ends of the
                // slider, so a handle 26 wide gives 13.
                entry.insert(QStringLiteral("track_inset"), handle->implicitWidth() / 2.0);
            }
        }
        if (kind == QStringLiteral("text_field")) {
            entry.insert(QStringLiteral("has_focus"), item->hasActiveFocus());
            entry.insert(QStringLiteral("can_request_focus"), item->isEnabled() && item->isVisible());
        }
        if (!scopedKey.isEmpty() && isA(item, "QQuickPinchArea")) {
            entry.insert(QStringLiteral("input_method"), QStringLiteral("multitouch_scale"));
            entry.insert(QStringLiteral("minimum_pointers"), 2);
        }
        // A pinch region with a scope id keeps the role "gesture"; other gesture regions act as
        // buttons and get that role from _roleOf().
        entry.insert(QStringLiteral("role"), _roleOf(kind, !scopedKey.isEmpty() && isGestureRegion(item)));
        entry.insert(QStringLiteral("id"), GuiDiagnosticsRedaction::text(id));
        entry.insert(QStringLiteral("identity"),
                     explicitKey.isEmpty() ? QStringLiteral("generated") : QStringLiteral("explicit"));
        if (!explicitKey.isEmpty()) {
            entry.insert(QStringLiteral("key"), GuiDiagnosticsRedaction::text(explicitKey));
        }
        entry.insert(QStringLiteral("route"), route_);
        entry.insert(QStringLiteral("route_current"), current);
        entry.insert(QStringLiteral("label"), GuiDiagnosticsRedaction::text(label));
        // Replaces the control's own flag with whether it can be operated now. A control behind a
        // modal popup, or on a page that is not the current one, is reported as disabled even if
        // its own flag is set.
        entry.insert(QStringLiteral("enabled"),
                     description.map.value(QStringLiteral("enabled")).toBool() && _pointerEnabled(item) && current);
        entry.insert(QStringLiteral("visible"), shown);
        entry.insert(QStringLiteral("bounds"), rectangleOrNothing(bounds));
        if (layout) {
            entry.insert(QStringLiteral("layout_bounds"), QVariant::fromValue(rectangleMap(*layout)));
        }
        _controls.append(QVariant::fromValue(entry));
    }

    // No disabled item above: Qt Quick's enabled flag is inherited, so the parent's tells of all ancestors.
    static bool _pointerEnabled(const QQuickItem *item)
    {
        return !item->parentItem() || item->parentItem()->isEnabled();
    }

    static QString _roleOf(const QString &kind, bool scopedGesture)
    {
        if (scopedGesture) {
            return QStringLiteral("gesture");
        }
        static const QSet<QString> buttons{QStringLiteral("icon_button"),    QStringLiteral("gesture"),
                                           QStringLiteral("ink_well"),       QStringLiteral("list_tile"),
                                           QStringLiteral("expansion_tile"), QStringLiteral("chip")};
        if (buttons.contains(kind)) {
            return QStringLiteral("button");
        }
        if (kind == QStringLiteral("navigation_destination")) {
            return QStringLiteral("navigation");
        }
        // The remaining kinds, such as "slider", "switch" or "text_field", serve as their own
        // role.
        return kind;
    }

    QQuickItem *_root;
    QQuickWindow *_window;
    QRectF _windowRect;
    QQuickItem *_topModal = nullptr;
    QVariantList _controls;
    QVariantList _texts;
    QHash<QString, int> _signatureCounts;
    QHash<QString, int> _explicitCounts;
    QStringList _explicitOrder;
};

} // namespace

OrderedVariantMap collectGuiSnapshot(QQuickItem *root)
{
    // Without a root the result has the same four entries, each empty, so the shape of the map
    // does not depend on the window.
    if (!root) {
        return OrderedVariantMap{{QStringLiteral("window"), QVariant::fromValue(OrderedVariantMap{})},
                                 {QStringLiteral("controls"), QVariantList{}},
                                 {QStringLiteral("texts"), QVariantList{}},
                                 {QStringLiteral("duplicate_ids"), QVariantList{}}};
    }
    return SnapshotWalk(root).run();
}

} // namespace kestrix
