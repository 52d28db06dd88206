import QtQuick

// The home panel's icons (its tiles, its store and its lock), line icons on a 24-unit grid in the given colour,
// drawn like the shell's.
Canvas {
    id: icon

    property string name
    property color color: "white"
    property real lineWidth: 2

    readonly property var paths: ({
        "extension": "M4 8 H8.5 A2.5 2.5 0 0 1 13.5 8 H17 V11.5 A2.5 2.5 0 0 1 17 16.5 V20 H4 Z",
        "road": "M8 3 L4 21 M16 3 L20 21 M12 4 V7 M12 10.5 V13.5 M12 17 V20.5",
        "vr_headset": "M3 8 H21 V16.5 H15.5 L13.5 13.5 H10.5 L8.5 16.5 H3 Z",
        "open_in_new": "M14 4 H20 V10 M20 4 L11 13 M18 14 V20 H4 V6 H10",
        "printer": "M7 9 V3 H17 V9 M6 17 H3 V9 H21 V17 H18 M7 14 H17 V21 H7 Z",
        "cogs": "M12 2.5 V5 M12 19 V21.5 M2.5 12 H5 M19 12 H21.5 M5.3 5.3 L7 7 M17 17 L18.7 18.7 M5.3 18.7 L7 17 M17 7 L18.7 5.3",
        "eye_outline": "M2 12 C5 6 19 6 22 12 C19 18 5 18 2 12 Z",
        "camera_control": "M3 8 H7 L9 5 H15 L17 8 H21 V19 H3 Z M17.5 10.5 H18.5",
        "waving_hand": "M7 13 V6 A1.5 1.5 0 0 1 10 6 V11 M10 5 A1.5 1.5 0 0 1 13 5 V11 M13 5.5 A1.5 1.5 0 0 1 16 5.5 V11 M16 8 A1.5 1.5 0 0 1 19 8 V15 C19 19 16.5 21 13 21 C10 21 8.5 20 7 18 L4 13.5 A1.3 1.3 0 0 1 6.3 12.2 L7 13 M2.5 6 A5 5 0 0 1 5 2.5 M21.5 18 A5 5 0 0 1 19 21.5",
        "store": "M3 9 L5 4 H19 L21 9 Z M3 9 A3 3 0 0 0 9 9 A3 3 0 0 0 15 9 A3 3 0 0 0 21 9 M5 11.5 V20 H19 V11.5 M10 20 V15 H14 V20",
        "lock": "M6 11 H18 V21 H6 Z M8.5 11 V7.5 A3.5 3.5 0 0 1 15.5 7.5 V11 M12 15 V17"
    })
    // Circles drawn with the lines: [x, y, radius] on the same grid.
    readonly property var rings: ({
        "vr_headset": [[7.5, 12, 1.8], [16.5, 12, 1.8]],
        "cogs": [[12, 12, 6], [12, 12, 2.5]],
        "eye_outline": [[12, 12, 3.5]],
        "camera_control": [[12, 13.5, 3.5]]
    })

    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true

    onAvailableChanged: requestPaint()
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        ctx.scale(width / 24, height / 24);
        ctx.strokeStyle = icon.color;
        ctx.lineWidth = icon.lineWidth;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        if (paths[name]) {
            ctx.path = paths[name];
            ctx.stroke();
        }
        for (const ring of (rings[name] || [])) {
            ctx.beginPath();
            ctx.arc(ring[0], ring[1], ring[2], 0, 2 * Math.PI);
            ctx.stroke();
        }
    }
}
