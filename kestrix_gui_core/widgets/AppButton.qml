import QtQuick
import QtQuick.Controls

// The house's push button: Material's raised button without its elevation layer. Each layer is an offscreen
// texture with a renderer and three shadow shaders of its own; under software rendering that is about a megabyte
// and an extra render pass per button, for a shadow the dark theme hardly shows. Every page uses this in place
// of Button.
Button {
    background.layer.enabled: false
}
