import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// One listed controller: the single-arm card (its only arm with all controls) or the expandable
// multi-arm card (a header with the firmware button, one row per arm). Binds to one card entry of
// DiscoveryScreenState.
Rectangle {
    id: card

    required property var entry
    required property DiscoveryScreenState pageState

    readonly property bool single: entry.kind === "single"

    implicitHeight: content.implicitHeight + 2 * AppTheme.elementSpacing
    radius: AppTheme.cardRadius
    color: AppTheme.card
    border.width: entry.highlighted ? 1.5 : 0
    border.color: AppTheme.secondary

    Loader {
        id: content
        anchors.fill: parent
        anchors.margins: AppTheme.elementSpacing
        sourceComponent: card.single ? singleCard : multiCard
    }

    Component {
        id: firmwareButton
        AppButton {
            Diag.key: card.entry.firmwareKey
            text: card.entry.firmwareLabel
            enabled: card.entry.firmwareEnabled
            Material.foreground: card.entry.firmwareAccent ? AppTheme.secondary : AppTheme.bodyText
            onClicked: card.pageState.startFirmwareUpgrade(card.entry.controllerId)
        }
    }

    Component {
        id: singleCard
        RowLayout {
            implicitHeight: Math.max(texts.implicitHeight, actions.implicitHeight)
            spacing: AppTheme.elementSpacing

            ShellIcon {
                name: "construction"
                color: AppTheme.primary
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                id: texts
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Label {
                        text: card.entry.title
                        font.bold: true
                        font.pixelSize: AppTheme.titleMediumSize
                        elide: Text.ElideRight
                    }
                    Label {
                        visible: card.entry.favorite
                        text: "★"
                        color: Material.color(Material.Amber)
                    }
                }
                Label {
                    text: card.entry.serialLine
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.bodySize
                }
                Repeater {
                    model: card.entry.detailLines
                    Label {
                        required property string modelData
                        text: modelData
                        color: AppTheme.bodyText
                        font.pixelSize: AppTheme.smallSize
                    }
                }
                Label {
                    visible: card.entry.blockedText !== ""
                    text: card.entry.blockedText
                    color: Material.color(Material.Orange)
                    font.pixelSize: AppTheme.smallSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: card.entry.configSummary
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.smallSize
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    visible: card.entry.justProvisionedChip !== ""
                    text: "✔ " + card.entry.justProvisionedChip
                    color: AppTheme.secondary
                    font.pixelSize: AppTheme.smallSize
                }
            }
            ColumnLayout {
                id: actions
                Layout.alignment: Qt.AlignTop
                DiscoveryArmButtons {
                    entry: card.entry
                    pageState: card.pageState
                    Layout.alignment: Qt.AlignRight
                }
                AppButton {
                    Diag.key: card.entry.connectKey
                    text: card.entry.connectLabel
                    enabled: card.entry.connectEnabled
                    highlighted: true
                    Layout.fillWidth: true
                    onClicked: card.pageState.connectArm(card.entry.controllerId, card.entry.serial)
                }
                Loader {
                    sourceComponent: firmwareButton
                    Layout.fillWidth: true
                }
            }
        }
    }

    Component {
        id: multiCard
        Column {
            id: multi
            // Collapsed at first; the header opens and closes the arm rows.
            property bool expanded: false
            Diag.key: card.entry.key
            spacing: AppTheme.elementSpacing

            RowLayout {
                width: multi.width
                spacing: AppTheme.elementSpacing
                TapHandler {
                    onTapped: multi.expanded = !multi.expanded
                }
                ShellIcon {
                    name: "tune"
                    color: AppTheme.primary
                    Layout.alignment: Qt.AlignTop
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: card.entry.title
                        font.bold: true
                        font.pixelSize: AppTheme.titleMediumSize
                    }
                    Label {
                        text: card.entry.countLine
                        color: AppTheme.bodyText
                        font.pixelSize: AppTheme.bodySize
                    }
                    Repeater {
                        model: card.entry.detailLines
                        Label {
                            required property string modelData
                            text: modelData
                            color: AppTheme.bodyText
                            font.pixelSize: AppTheme.smallSize
                        }
                    }
                }
                Loader {
                    sourceComponent: firmwareButton
                }
                ToolButton {
                    onClicked: multi.expanded = !multi.expanded
                    contentItem: ShellIcon {
                        name: multi.expanded ? "expand_less" : "expand_more"
                        color: AppTheme.bodyText
                    }
                }
            }
            Repeater {
                model: multi.expanded ? card.entry.arms : []
                DiscoveryArmRow {
                    required property var modelData
                    arm: modelData
                    pageState: card.pageState
                    width: multi.width
                }
            }
        }
    }
}
