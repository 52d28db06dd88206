import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The custom end-effector card: mode, target, the three actions and what the motor reports. Layout
// and bindings over a CustomEndEffectorCardState that the hosting page builds and owns.
Pane {
    id: card

    required property CustomEndEffectorCardState cardState

    Material.background: AppTheme.card
    Material.elevation: AppTheme.cardElevation

    ColumnLayout {
        width: parent.width
        spacing: AppTheme.elementSpacing

        Label {
            text: card.cardState ? card.cardState.title : ""
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Label {
            Diag.key: "custom-eef.state"
            text: card.cardState ? card.cardState.stateText : ""
            font.pixelSize: AppTheme.bodySize
        }
        Label {
            visible: text !== ""
            text: card.cardState ? card.cardState.abortText : ""
            color: AppTheme.error
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        AppComboBox {
            Diag.key: "custom-eef.mode"
            Layout.fillWidth: true
            model: ["位置", "速度", "力矩"]
            currentIndex: card.cardState ? card.cardState.selectedModeIndex : 0
            enabled: card.cardState && card.cardState.inputsEnabled
            onActivated: index => card.cardState.chooseModeIndex(index)
        }
        ColumnLayout {
            visible: card.cardState && card.cardState.selectedMode === "position"
            Layout.fillWidth: true
            Label { text: card.cardState ? card.cardState.targetFractionText : "" }
            Slider {
                Diag.key: "custom-eef.position"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: card.cardState ? card.cardState.targetFraction : 0.5
                enabled: card.cardState && card.cardState.inputsEnabled
                onMoved: card.cardState.setTargetFraction(value)
            }
        }
        ColumnLayout {
            visible: card.cardState && card.cardState.selectedMode !== "position"
            Layout.fillWidth: true
            Label { text: card.cardState ? card.cardState.targetLabel : "" }
            TextField {
                Diag.key: "custom-eef.target"
                Layout.fillWidth: true
                text: card.cardState ? card.cardState.targetText : ""
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                enabled: card.cardState && card.cardState.inputsEnabled
                onTextEdited: card.cardState.setTargetText(text)
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: AppTheme.elementSpacing
            AppButton {
                Diag.key: "custom-eef.apply"
                text: card.cardState ? card.cardState.applyText : ""
                highlighted: true
                enabled: card.cardState && card.cardState.applyEnabled
                onClicked: card.cardState.pressApply()
            }
            AppButton {
                Diag.key: "custom-eef.stop"
                text: "停止并失能"
                flat: true
                enabled: card.cardState && card.cardState.stopEnabled
                onClicked: card.cardState.pressStop()
            }
            AppButton {
                Diag.key: "custom-eef.zero"
                text: "零位校准"
                flat: true
                enabled: card.cardState && card.cardState.zeroEnabled
                ToolTip.visible: hovered
                ToolTip.text: "将当前位置设为零位"
                onClicked: card.cardState.pressZero()
            }
        }
        Label {
            visible: card.cardState && card.cardState.zeroConfirmed
            text: "零位校准成功，末端已失能"
            color: Material.color(Material.Green)
        }
        Label {
            visible: card.cardState && card.cardState.hasFeedback
            text: card.cardState ? card.cardState.positionText : ""
        }
        Label {
            visible: card.cardState && card.cardState.hasFeedback
            text: card.cardState ? card.cardState.velocityText : ""
        }
        Label {
            visible: card.cardState && card.cardState.hasFeedback
            text: card.cardState ? card.cardState.torqueText : ""
        }
        Label {
            visible: text !== ""
            text: card.cardState ? card.cardState.errorText : ""
            color: AppTheme.error
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
