import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// Draws the shell's dialog stack over every page, topmost last, and forwards the operator's
// answers; a tap outside closes only a dismissible dialog. Layout and bindings only.
Item {
    id: host

    property ShellDialogPresenter presenter

    anchors.fill: parent
    visible: presenter !== null && presenter.dialogs.length > 0
    Component.onCompleted: if (presenter) presenter.attached = true
    Component.onDestruction: if (presenter) presenter.attached = false

    function toneColor(tone) {
        if (tone === "danger")
            return AppTheme.error;
        if (tone === "accent")
            return "#18FFFF";
        return AppTheme.bodyText;
    }

    Repeater {
        model: host.presenter ? host.presenter.dialogs : []

        Item {
            id: layer
            required property var modelData
            anchors.fill: host

            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.55)
                MouseArea {
                    anchors.fill: parent
                    onClicked: host.presenter.dismiss(layer.modelData.id)
                }
            }

            Rectangle {
                id: card
                Diag.key: layer.modelData.key
                anchors.centerIn: parent
                width: Math.min(layer.width - 2 * AppTheme.pagePadding, 460 * AppTheme.wScale)
                // A long text (release notes, a failure's details) scrolls between the title and the buttons,
                // so that the card never outgrows the window and its buttons stay in reach.
                height: Math.min(column.implicitHeight + 2 * AppTheme.cardSpacing, layer.height - 2 * AppTheme.pagePadding)
                radius: AppTheme.dialogRadius
                color: "#1E293B"

                MouseArea { anchors.fill: parent }

                ColumnLayout {
                    id: column
                    anchors.fill: parent
                    anchors.margins: AppTheme.cardSpacing
                    spacing: AppTheme.elementSpacing

                    Label {
                        text: layer.modelData.title
                        color: "white"
                        font.pixelSize: AppTheme.titleMediumSize
                        font.bold: true
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                    }
                    Flickable {
                        id: body
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredHeight: content.implicitHeight
                        contentHeight: content.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}

                        ColumnLayout {
                            id: content
                            width: body.width
                            spacing: AppTheme.elementSpacing

                            RowLayout {
                                visible: layer.modelData.progress
                                spacing: AppTheme.elementSpacing
                                Layout.fillWidth: true
                                BusyIndicator { running: layer.modelData.progress; Layout.preferredWidth: 32; Layout.preferredHeight: 32 }
                                Label {
                                    text: layer.modelData.text
                                    color: AppTheme.bodyText
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            Label {
                                visible: !layer.modelData.progress && layer.modelData.text !== ""
                                text: layer.modelData.text
                                color: AppTheme.bodyText
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Repeater {
                                model: layer.modelData.captions
                                ColumnLayout {
                                    required property var modelData
                                    spacing: 2
                                    Label { text: modelData.caption; color: AppTheme.bodyText; font.pixelSize: AppTheme.smallSize }
                                    Label { text: modelData.value; color: "white"; font.pixelSize: AppTheme.bodySize }
                                }
                            }
                            Label {
                                visible: layer.modelData.note !== ""
                                text: layer.modelData.note
                                color: AppTheme.bodyText
                                font.pixelSize: AppTheme.smallSize
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                Layout.topMargin: AppTheme.elementSpacing
                            }
                        }
                    }
                    Flow {
                        visible: layer.modelData.buttons.length > 0
                        // The full width of the card: the buttons stand in one row, right-aligned, in their
                        // order; without a width the flow would put each on a line of its own.
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing
                        layoutDirection: Qt.RightToLeft

                        Repeater {
                            // Right to left: the last button stands rightmost.
                            model: layer.modelData.buttons.slice().reverse()
                            AppButton {
                                required property var modelData
                                Diag.key: modelData.key
                                text: modelData.label
                                flat: true
                                Material.foreground: host.toneColor(modelData.tone)
                                onClicked: host.presenter.answer(modelData.dialogId, modelData.answer)
                            }
                        }
                    }
                }
            }
        }
    }
}
