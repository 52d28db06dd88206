import QtQuick

// Line icons of the block page and the program store, drawn on a 24-unit grid in the given colour.
Canvas {
    id: icon

    property string name
    property color color: "white"
    property real lineWidth: 2

    readonly property var paths: ({
        "place": "M12 21 C8 16 5 12.5 5 9.5 A7 7 0 0 1 19 9.5 C19 12.5 16 16 12 21 Z",
        "back_hand": "M7 13 V6 A1.5 1.5 0 0 1 10 6 V11 M10 5 A1.5 1.5 0 0 1 13 5 V11 M13 5.5 A1.5 1.5 0 0 1 16 5.5 V11 M16 8 A1.5 1.5 0 0 1 19 8 V15 C19 19 16.5 21 13 21 C10 21 8.5 20 7 18 L4 13.5 A1.3 1.3 0 0 1 6.3 12.2 L7 13",
        "timer": "M10 2 H14 M12 14 L15 11",
        "gesture": "M3 15 C6 6 9 6 8 12 C7 18 11 18 13 12 C15 6 18 7 16 13 C15 17 18 18 21 16",
        "home": "M3 11 L12 3 L21 11 M6 9 V21 H18 V9 M10 21 V15 H14 V21",
        "rocket_launch": "M14 4 C18 3 21 3 21 3 C21 3 21 6 20 10 L13 17 L7 11 Z M7 11 L4 11 L7 8 H11 M13 17 V20 L16 17 V13 M7 17 L4 20",
        "bolt": "M13 2 L4 14 H11 L10 22 L20 9 H13 Z",
        "play_arrow": "M8 5 L19 12 L8 19 Z",
        "stop": "M6 6 H18 V18 H6 Z",
        "extension": "M4 8 H8 A2.5 2.5 0 1 1 13 8 H17 V12 A2.5 2.5 0 1 1 17 17 V21 H4 Z",
        "arrow_back": "M20 12 H4 M10 6 L4 12 L10 18",
        "back_hand_off": "M7 13 V6 A1.5 1.5 0 0 1 10 6 V11 M10 5 A1.5 1.5 0 0 1 13 5 V11 M13 5.5 A1.5 1.5 0 0 1 16 5.5 V11 M16 8 A1.5 1.5 0 0 1 19 8 V15 C19 19 16.5 21 13 21 C10 21 8.5 20 7 18 L4 13.5 A1.3 1.3 0 0 1 6.3 12.2 L7 13 M3 3 L21 21",
        "add": "M12 5 V19 M5 12 H19",
        "folder_open": "M3 7 V19 H18 L21 11 H7 L4 19 M3 7 H9 L11 9 H18 V11",
        "save": "M5 3 H16 L21 8 V21 H3 V3 Z M7 3 V8 H15 V3 M7 21 V14 H17 V21",
        "info_outline": "M12 11 V17",
        "cloud_upload": "M7 18 H6 A4 4 0 0 1 6 10 A6 6 0 0 1 17.5 9 A4.5 4.5 0 0 1 18 18 H17 M12 20 V12 M9 15 L12 12 L15 15",
        "close": "M6 6 L18 18 M18 6 L6 18",
        "drag_handle": "M4 9 H20 M4 15 H20",
        "edit_note": "M4 20 H8 L19 9 L15 5 L4 16 Z M13 7 L17 11",
        "delete": "M4 6 H20 M9 6 V4 H15 V6 M6 6 L7 21 H17 L18 6 M10 10 V17 M14 10 V17",
        "cloud": "M7 18 H6 A4 4 0 0 1 6 10 A6 6 0 0 1 17.5 9 A4.5 4.5 0 0 1 18 18 Z",
        "manage_search": "M3 6 H9 M3 12 H7 M3 18 H9 M18.5 18.5 L22 22 M20 13 A5.5 5.5 0 1 1 9 13 A5.5 5.5 0 1 1 20 13"
    })
    // Circles drawn as outlines: [x, y, radius] on the same grid.
    readonly property var rings: ({
        "target": [[12, 12, 9], [12, 12, 5]],
        "place": [[12, 9.5, 2.5]],
        "timer": [[12, 14, 8]],
        "info_outline": [[12, 12, 9]]
    })
    // Filled dots: [x, y, radius].
    readonly property var dots: ({
        "target": [[12, 12, 1.6]],
        "info_outline": [[12, 7.5, 1.3]]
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
        ctx.fillStyle = icon.color;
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
        for (const dot of (dots[name] || [])) {
            ctx.beginPath();
            ctx.arc(dot[0], dot[1], dot[2], 0, 2 * Math.PI);
            ctx.fill();
        }
    }
}
