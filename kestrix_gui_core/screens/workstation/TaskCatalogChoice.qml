import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A drop-down list of a workstation catalogue: one line per entry ({"value", "text"}), cut with an ellipsis; shows
// the selected entry only when the catalogue lists it; off while the page is busy or the list is empty. A choice
// is announced as `chosen`, and the shown entry then follows the page's selection again.
AppComboBox {
    id: choice

    required property var entries
    required property int selectedIndex
    property bool busy: false
    signal chosen(string value)

    Layout.fillWidth: true
    model: entries
    textRole: "text"
    valueRole: "value"
    displayText: currentIndex >= 0 ? currentText : ""
    currentIndex: selectedIndex
    enabled: !busy && count > 0
    onActivated: index => {
        choice.chosen(choice.entries[index].value);
        currentIndex = Qt.binding(() => choice.selectedIndex);
    }
    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        text: modelData.text
        highlighted: choice.highlightedIndex === index
        contentItem: Label {
            text: parent.text
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
