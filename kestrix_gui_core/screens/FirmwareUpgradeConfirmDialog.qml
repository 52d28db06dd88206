import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The firmware upgrade confirmation of the connection page: lays out a FirmwareUpgradeConfirmDialogState
// and forwards the operator's answer; closing it any other way answers false.
Dialog {
    id: dialog

    required property FirmwareUpgradeConfirmDialogState dialogState

    // The shared look of the connection page's dialogs.
    readonly property color backgroundColor: "#1E293B"
    readonly property color titleColor: "white"
    readonly property color cancelColor: "#94A3B8"
    readonly property real cornerRadius: 20

    // A highlighted button writes white on the accent: the theme's light cyan accent would swallow it.
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(480 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 480) - 2 * AppTheme.pagePadding)
    padding: AppTheme.pagePadding

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    header: Label {
        objectName: "firmwareUpgradeTitle"
        text: dialog.dialogState.title
        color: dialog.titleColor
        font.bold: true
        font.pixelSize: AppTheme.titleMediumSize
        padding: AppTheme.pagePadding
        bottomPadding: 0
    }

    contentItem: ScrollView {
        id: scroller

        clip: true
        implicitHeight: Math.min(body.implicitHeight, 360 * AppTheme.hScale)
        contentWidth: availableWidth

        ColumnLayout {
            id: body

            width: scroller.availableWidth
            spacing: AppTheme.elementSpacing

            Label {
                objectName: "firmwareUpgradeMigrationNotice"
                visible: dialog.dialogState.migrationRequired
                text: dialog.dialogState.migrationNotice
                color: AppTheme.bodyText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "firmwareUpgradeCurrentVersion"
                text: dialog.dialogState.currentVersionText
                color: dialog.titleColor
                Layout.fillWidth: true
            }
            Label {
                objectName: "firmwareUpgradeTargetVersion"
                text: dialog.dialogState.targetVersionLabel + "<b>" + dialog.dialogState.targetVersion + "</b>"
                textFormat: Text.StyledText
                color: dialog.titleColor
                Layout.fillWidth: true
            }
            Label {
                objectName: "firmwareUpgradePackageSize"
                text: dialog.dialogState.packageSizeText
                color: dialog.titleColor
                Layout.fillWidth: true
            }
            Label {
                objectName: "firmwareUpgradeNotesHeading"
                visible: dialog.dialogState.showsReleaseNotes
                text: dialog.dialogState.releaseNotesHeading
                color: dialog.titleColor
                font.bold: true
                Layout.fillWidth: true
            }
            Repeater {
                model: dialog.dialogState.releaseNoteLines
                delegate: Label {
                    required property string modelData
                    text: modelData
                    color: AppTheme.bodyText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            objectName: "firmwareUpgradeCancel"
            Diag.key: "discovery.firmware-upgrade.cancel"
            text: dialog.dialogState.cancelText
            flat: true
            palette.buttonText: dialog.cancelColor
            onClicked: dialog.dialogState.cancel()
        }
        AppButton {
            objectName: "firmwareUpgradeConfirm"
            Diag.key: "discovery.firmware-upgrade.confirm"
            text: dialog.dialogState.confirmText
            highlighted: true
            onClicked: dialog.dialogState.confirm()
        }
    }

    Connections {
        target: dialog.dialogState
        function onClosed() {
            dialog.close()
        }
    }

    onClosed: dialogState.dismiss()
}
