import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The playback bar of a Cartesian trajectory run: progress with times and percentage, play/pause,
// stop and speed. Layout and bindings over a TrajectoryControlsState that the hosting page builds
// over its executor and owns.
Pane {
    id: bar

    required property TrajectoryControlsState controlsState

    Material.background: AppTheme.card
    Material.elevation: AppTheme.cardElevation

    readonly property color playColor: Material.color(Material.Green)
    readonly property color pauseColor: Material.color(Material.Orange)

    // A square button showing one icon; its text, when it has one, is its tooltip.
    component SquareIconButton: AppButton {
        id: square
        property string iconName
        property color fill
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        display: AbstractButton.IconOnly
        Material.background: enabled ? fill : AppTheme.inactive
        Material.foreground: AppTheme.textOn(Material.background)
        ToolTip.text: text
        ToolTip.visible: hovered && text !== ""
        ToolTip.delay: 500
        contentItem: Item {
            ShellIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: square.iconName
                color: square.Material.foreground
            }
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: AppTheme.elementSpacing / 2

        Slider {
            Diag.key: "trajectory.progress"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: bar.controlsState.progress
            enabled: bar.controlsState.hasTrajectory
            onMoved: bar.controlsState.seek(value)
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "trajectoryTimeText"
                Layout.fillWidth: true
                text: bar.controlsState.timeText
                font.pixelSize: AppTheme.smallSize
            }
            Label {
                objectName: "trajectoryPercentText"
                visible: bar.controlsState.hasTrajectory
                text: bar.controlsState.percentText
                font.pixelSize: AppTheme.smallSize
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: AppTheme.elementSpacing

            SquareIconButton {
                Diag.key: "trajectory.play_pause"
                text: bar.controlsState.playPauseTooltip
                iconName: bar.controlsState.playPauseAction === "pause" ? "pause" : "play_arrow"
                fill: bar.controlsState.playPauseAction === "pause" ? bar.pauseColor : bar.playColor
                enabled: bar.controlsState.playPauseEnabled
                onClicked: bar.controlsState.pressPlayPause()
            }
            SquareIconButton {
                Diag.key: "trajectory.stop"
                iconName: "stop"
                fill: AppTheme.error
                enabled: bar.controlsState.stopEnabled
                onClicked: bar.controlsState.pressStop()
            }
            ShellIcon {
                name: "speed"
                color: AppTheme.textOnSurface
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Label {
                objectName: "trajectorySpeedText"
                text: bar.controlsState.speedText
            }
            Slider {
                Diag.key: "trajectory.speed"
                Layout.fillWidth: true
                from: 0.1
                to: 1.0
                stepSize: 0.1
                snapMode: Slider.SnapAlways
                value: bar.controlsState.speedScale
                onMoved: bar.controlsState.changeSpeed(value)
            }
        }
    }
}
