import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The centred empty state of a view: a spinner or a large mark, the title, the description and a row
// of actions (each carries its key, names the page command it runs and may have an icon).
Item {
    id: empty

    property var model
    property DiscoveryScreenState pageState

    implicitHeight: column.implicitHeight + 2 * AppTheme.pagePadding

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width, 520)
        spacing: AppTheme.elementSpacing

        BusyIndicator {
            visible: empty.model.busy === true
            running: visible
            Material.accent: AppTheme.primary
            Layout.alignment: Qt.AlignHCenter
        }
        ShellIcon {
            visible: empty.model.busy !== true
            name: empty.model.icon || "wifi"
            color: AppTheme.bodyText
            width: 64
            height: 64
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: empty.model.title || ""
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            text: empty.model.description || ""
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Repeater {
                model: empty.model.actions || []
                AppButton {
                    id: actionButton
                    required property var modelData
                    Diag.key: modelData.key
                    text: modelData.label
                    Material.background: modelData.icon ? Qt.rgba(0, 0.74, 0.83, 0.2) : undefined
                    contentItem: Row {
                        spacing: AppTheme.elementSpacing / 2
                        ShellIcon {
                            visible: actionButton.modelData.icon !== undefined
                            name: actionButton.modelData.icon || ""
                            color: AppTheme.textOnSurface
                            width: 18
                            height: 18
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Label {
                            text: actionButton.text
                            font: actionButton.font
                            color: AppTheme.textOnSurface
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    onClicked: {
                        if (modelData.command === "refresh")
                            empty.pageState.refreshDiscovery();
                        else
                            empty.pageState.activateView(modelData.command);
                    }
                }
            }
        }
    }
}
