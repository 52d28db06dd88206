import QtQuick
import QtQuick.Controls

// The house's round button: Material's round button without its elevation layer (see AppButton).
RoundButton {
    background.layer.enabled: false
}
