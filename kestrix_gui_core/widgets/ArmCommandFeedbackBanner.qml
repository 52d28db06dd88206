import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// Why the active arm does not do what was asked, over the page of a connected arm: the last
// command error, invalid joint feedback and a latched fault with its recovery. All decisions are
// the state's; this view lays them out.
Item {
    id: banner

    property ArmCommandFeedbackBannerState state: ArmCommandFeedbackBannerState {}

    visible: state.shown
    implicitHeight: visible ? box.implicitHeight : 0
    implicitWidth: box.implicitWidth

    Rectangle {
        id: box
        anchors.left: parent.left
        anchors.right: parent.right
        implicitHeight: column.implicitHeight + 2 * AppTheme.elementSpacing
        implicitWidth: column.implicitWidth + 2 * AppTheme.elementSpacing
        radius: AppTheme.cardRadius
        color: Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.08)
        border.color: Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.4)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: banner.state.errorText + " " + banner.state.message

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: AppTheme.elementSpacing
            spacing: AppTheme.elementSpacing / 2

            Label {
                Layout.fillWidth: true
                visible: text.length > 0
                text: banner.state.errorText
                color: AppTheme.error
                font.bold: true
                font.pixelSize: AppTheme.bodySize
                wrapMode: Text.WordWrap
            }
            Label {
                Layout.fillWidth: true
                visible: text.length > 0
                text: banner.state.invalidJointsText
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.bodySize
                wrapMode: Text.WordWrap
            }
            Label {
                Diag.key: "fault.summary"
                Layout.fillWidth: true
                visible: banner.state.hasFault
                text: banner.state.firstFaultLine
                color: AppTheme.textOnSurface
                font.pixelSize: AppTheme.bodySize
                wrapMode: Text.WordWrap
            }
            Label {
                Layout.fillWidth: true
                visible: banner.state.hasFault
                text: banner.state.faultStateLine
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.bodySize
                wrapMode: Text.WordWrap
            }
            Label {
                Layout.fillWidth: true
                visible: banner.state.hasFault && text.length > 0
                text: banner.state.recoveryUnavailableNote
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.smallSize
                wrapMode: Text.WordWrap
            }
            RowLayout {
                visible: banner.state.hasFault
                spacing: AppTheme.elementSpacing

                AppButton {
                    Diag.key: "fault.details"
                    text: "故障详情"
                    flat: true
                    onClicked: detailsDialog.open()
                }
                AppButton {
                    Diag.key: "fault.copy"
                    text: "复制故障信息"
                    flat: true
                    onClicked: banner.state.copyFaultDetails()
                }
                AppButton {
                    Diag.key: "fault.recover"
                    text: banner.state.recoverLabel
                    enabled: banner.state.recoverEnabled
                    onClicked: banner.state.recover()
                }
            }
            Label {
                Layout.fillWidth: true
                visible: text.length > 0
                text: banner.state.message
                color: AppTheme.textOnSurface
                font.pixelSize: AppTheme.bodySize
                wrapMode: Text.WordWrap
            }
        }
    }

    Dialog {
        id: detailsDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "故障详情"
        width: Math.min(parent ? parent.width * 0.9 : 560, 560 * AppTheme.wScale)
        height: Math.min(parent ? parent.height * 0.8 : 480, 480 * AppTheme.hScale)

        contentItem: ScrollView {
            clip: true
            TextArea {
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                font.family: "monospace"
                font.pixelSize: AppTheme.smallSize
                text: detailsDialog.visible ? banner.state.faultDetailsJson() : ""
            }
        }
        footer: DialogButtonBox {
            AppButton {
                Diag.key: "fault.details.close"
                text: "关闭"
                flat: true
                onClicked: detailsDialog.close()
            }
        }
    }
}
