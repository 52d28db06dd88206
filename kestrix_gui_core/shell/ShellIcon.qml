import QtQuick

// Line icons of the shell, drawn on a 24-unit grid in the given colour.
Canvas {
    id: icon

    property string name
    property color color: "white"
    property real lineWidth: 2
    // A filled icon paints the inside of its outline too; its rings are then cut out in `cutoutColor`.
    property bool filled: false
    property color cutoutColor: "transparent"

    readonly property var paths: ({
        "wifi": "M2 9 A15 15 0 0 1 22 9 M5.5 12.5 A10 10 0 0 1 18.5 12.5 M9 16 A5 5 0 0 1 15 16",
        "memory": "M7 7 H17 V17 H7 Z M10 10 H14 V14 H10 Z M9 3 V7 M12 3 V7 M15 3 V7 M9 17 V21 M12 17 V21 M15 17 V21 M3 9 H7 M3 12 H7 M3 15 H7 M17 9 H21 M17 12 H21 M17 15 H21",
        "bluetooth_searching": "M5 7 L15 17 L10 22 V2 L15 7 L5 17 M18 9 A4.5 4.5 0 0 1 18 15 M20.5 6.5 A8 8 0 0 1 20.5 17.5",
        "tune": "M3 6 H21 M3 12 H21 M3 18 H21",
        "open_with": "M12 3 V21 M3 12 H21 M9 6 L12 3 L15 6 M9 18 L12 21 L15 18 M6 9 L3 12 L6 15 M18 9 L21 12 L18 15",
        "touch_app": "M9 13 V5 A1.5 1.5 0 0 1 12 5 V11 M12 10.5 A1.5 1.5 0 0 1 15 10.5 V11.5 M15 11.5 A1.5 1.5 0 0 1 18 11.5 V16 C18 19 16 21 13 21 H12 C10 21 9 20 8 19 L5 14.5 A1.3 1.3 0 0 1 7.2 13.2 L9 15",
        "camera": "M3 8 H7 L9 5 H15 L17 8 H21 V19 H3 Z",
        "shopping_bag": "M5 8 H19 L18 21 H6 Z M9 8 V6 A3 3 0 0 1 15 6 V8",
        "receipt": "M5 3 V21 L7 19.5 L9 21 L11 19.5 L13 21 L15 19.5 L17 21 L19 19.5 V3 L17 4.5 L15 3 L13 4.5 L11 3 L9 4.5 L7 3 Z M8 8 H16 M8 12 H16 M8 16 H13",
        "construction": "M9.5 4 H14.5 L18.5 20 H5.5 Z M7.8 10 H16.2 M6.6 15 H17.4 M3 20 H21",
        "refresh": "M19 12 A7 7 0 1 1 16.95 7.05 M19 3.5 V7.5 H15",
        "error": "M12 3 L22 20 H2 Z M12 9 V14 M12 16.5 V17",
        "delete": "M4 6 H20 M9 6 V4 H15 V6 M6 6 L7 21 H17 L18 6 M10 10 V17 M14 10 V17",
        "search": "M15.5 15.5 L21 21 M17 10 A7 7 0 1 1 3 10 A7 7 0 1 1 17 10",
        "copy": "M8 8 H20 V21 H8 Z M16 8 V3 H4 V16 H8",
        "download": "M12 3 V15 M7 10 L12 15 L17 10 M4 19 H20",
        "expand_more": "M6 9 L12 15 L18 9",
        "expand_less": "M6 15 L12 9 L18 15",
        "precision_manufacturing": "M4 21 H12 M8 21 V17 M8 17 L13 9 M13 9 L18 12 M18 12 L20 9 M18 12 L20 15",
        "link": "M10 14 L14 10 M8 11 L5.5 13.5 A3.5 3.5 0 0 0 10.5 18.5 L13 16 M11 8 L13.5 5.5 A3.5 3.5 0 0 1 18.5 10.5 L16 13",
        "admin_panel_settings": "M12 3 L20 6 V11 C20 16 16.5 19.5 12 21 C7.5 19.5 4 16 4 11 V6 Z M9 12 L11 14 L15 10",
        "network_check": "M2 9 A15 15 0 0 1 22 9 M5.5 12.5 A10 10 0 0 1 18.5 12.5 M12 19 L16 11",
        "speed": "M4 18 A9 9 0 1 1 20 18 M12 15 L16 9",
        "play_arrow": "M8 5 L19 12 L8 19 Z",
        "pause": "M8 5 V19 M16 5 V19",
        "stop": "M6 6 H18 V18 H6 Z",
        "visibility": "M2 12 C5 6 19 6 22 12 C19 18 5 18 2 12 Z",
        "straighten": "M2 8 H22 V16 H2 Z M6 8 V11 M10 8 V12 M14 8 V11 M18 8 V12",
        "info": "M12 11 V17",
        "videocam": "M3 7 H15 V17 H3 Z M15 11 L21 7 V17 L15 13",
        "videocam_off": "M3 7 H15 V17 H3 Z M15 11 L21 7 V17 L15 13 M3 3 L21 21",
        "update": "M20 12 A8 8 0 1 1 17.66 6.34 M20 3.5 V7.5 H16 M12 8 V12 L15 14",
        "power": "M12 3 V12 M7 6.5 A7.5 7.5 0 1 0 17 6.5",
        "my_location": "M12 2 V5 M12 19 V22 M2 12 H5 M19 12 H22",
        "view_in_ar": "M12 3 L20 7.5 V16.5 L12 21 L4 16.5 V7.5 Z M4 7.5 L12 12 L20 7.5 M12 12 V21",
        "download_for_offline": "M12 7 V15 M8.5 11.5 L12 15 L15.5 11.5 M8 17.5 H16",
        "history": "M4 12 A8 8 0 1 0 6.34 6.34 M4 3.5 V7.5 H8 M12 8 V12 L15 14",
        "picture_in_picture": "M3 5 H21 V19 H3 Z M12 11 H19 V17 H12 Z",
        "open_in_full": "M14 4 H20 V10 M20 4 L13 11 M10 20 H4 V14 M4 20 L11 13",
        "close": "M6 6 L18 18 M18 6 L6 18",
        "arrow_back": "M20 12 H4 M10 6 L4 12 L10 18",
        "drag_indicator": "M9 5 V5.5 M15 5 V5.5 M9 11.75 V12.25 M15 11.75 V12.25 M9 18.5 V19 M15 18.5 V19",
        "photo_size_select": "M3 3 H9 M3 3 V9 M21 21 H15 M21 21 V15 M8 16 L12 11 L16 16 Z",
        "check_circle": "M7.5 12.5 L10.5 15.5 L16.5 9",
        "verified": "M12 2.5 L14.5 4.5 L17.7 4.3 L18.5 7.4 L21 9.5 L19.7 12.5 L21 15.5 L18.5 17.6 L17.7 20.7 L14.5 20.5 L12 22.5 L9.5 20.5 L6.3 20.7 L5.5 17.6 L3 15.5 L4.3 12.5 L3 9.5 L5.5 7.4 L6.3 4.3 L9.5 4.5 Z M8.5 12.5 L11 15 L15.5 10",
        "calculate": "M5 3 H19 V21 H5 Z M8 7 H16 M8 12 H10 M14 12 H16 M8 16.5 H10 M14 16.5 H16",
        "monitor_heart": "M3 12 H7 L9 8 L12 16 L14 10 L15.5 12 H21",
        "scatter_plot": "M4 3 V20 H21",
        "center_focus_strong": "M3 8 V3 H8 M16 3 H21 V8 M21 16 V21 H16 M8 21 H3 V16",
        "folder_open": "M3 6 H9 L11 8 H20 V18 H3 Z M3 11 H21",
        "broken_image": "M4 4 H20 V12 L17 10 L14 13 L11 10 L8 13 L4 11 Z M4 15 L8 17 L11 14 L14 17 L17 14 L20 16 V20 H4 Z",
        "dns": "M4 4 H20 V10 H4 Z M4 14 H20 V20 H4 Z M7 7 H8 M7 17 H8",
        "inventory_2": "M3 7 L12 3 L21 7 V17 L12 21 L3 17 Z M3 7 L12 11 L21 7 M12 11 V21",
        "auto_fix_high": "M4 20 L15 9 M13 7 L17 11 M18 3 V6 M16.5 4.5 H19.5 M20 10 V13 M18.5 11.5 H21.5",
        "where_to_vote": "M12 21 C8 16.5 5 13 5 9 A7 7 0 0 1 19 9 C19 13 16 16.5 12 21 Z M9 9 L11 11 L15 7",
        "add_a_photo": "M3 8 H7 L9 5 H13 M3 8 V19 H21 V12 M18 3 V9 M15 6 H21",
        "brightness": "M12 2 V4 M12 20 V22 M2 12 H4 M20 12 H22 M4.9 4.9 L6.3 6.3 M17.7 17.7 L19.1 19.1 M4.9 19.1 L6.3 17.7 M17.7 6.3 L19.1 4.9",
        "camera_iris": "M12 3 L16 10 M21 12 L13 12 M16.5 19.8 L12.5 13 M7.5 19.8 L11.5 13 M3 12 L11 12 M7.5 4.2 L11.5 11",
        "printer": "M7 9 V3 H17 V9 M6 17 H3 V9 H21 V17 H18 M7 14 H17 V21 H7 Z",
        "thermostat": "M10 13.5 V5 A2 2 0 0 1 14 5 V13.5 A4 4 0 1 1 10 13.5 Z M12 9 V17",
        "local_fire_department": "M12 21 C8 21 5.5 18.5 5.5 15 C5.5 11 9 9 9.5 4 C12.5 6 13.5 8.5 13 11 C14 10.5 14.8 9.5 15 8 C17.5 10 18.5 12.5 18.5 15 C18.5 18.5 16 21 12 21 Z"
    })
    // Filled dots drawn over the lines: [x, y, radius] on the same grid.
    readonly property var dots: ({
        "blur_on": [[6, 6, 1], [12, 6, 1.4], [18, 6, 1], [6, 12, 1.4], [12, 12, 2], [18, 12, 1.4], [6, 18, 1],
                    [12, 18, 1.4], [18, 18, 1]],
        "scatter_plot": [[9, 14, 1.6], [13, 9, 1.6], [17, 13, 1.6], [16, 5, 1.6]],
        "info": [[12, 7.5, 1.3]],
        "wifi": [[12, 19, 1.6]],
        "tune": [[15, 6, 2.2], [8, 12, 2.2], [17, 18, 2.2]]
    })
    readonly property var rings: ({
        "center_focus_strong": [[12, 12, 3.5]],
        "visibility": [[12, 12, 3]],
        "radio_button_unchecked": [[12, 12, 8]],
        "info": [[12, 12, 9]],
        "camera": [[12, 13.5, 3.5]],
        "my_location": [[12, 12, 7], [12, 12, 2.5]],
        "download_for_offline": [[12, 12, 9.5]],
        "check_circle": [[12, 12, 9]],
        "brightness": [[12, 12, 4]],
        "camera_iris": [[12, 12, 9]]
    })

    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true

    onAvailableChanged: requestPaint()
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onFilledChanged: requestPaint()
    onCutoutColorChanged: requestPaint()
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
            if (icon.filled)
                ctx.fill();
            ctx.stroke();
        }
        if (icon.filled)
            ctx.strokeStyle = icon.cutoutColor;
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
