import QtQuick
import QtQuick.Controls

// The house's drop-down list: Material's combo box without the elevation layer of its closed field (see
// AppButton). Its open list keeps its shadow: only one is open at a time.
ComboBox {
    background.layer.enabled: false
}
