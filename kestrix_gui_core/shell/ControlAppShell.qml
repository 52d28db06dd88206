import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrix

// The one page that fills the main window: the page of the selected tab above the bottom
// navigation bar, the connection tab's floating refresh button, and the navigator over which
// full pages and dialogs are opened. Layout and bindings only; ControlAppShellState decides.
Item {
    id: root

    // The product description (ProductAppSpec) and the product's page builders.
    property var spec
    property ControlAppComposition composition
    readonly property alias shellState: shell
    readonly property alias navigator: navigator
    // The room the navigation bar takes at the bottom while the tab pages are in front; notices stand
    // above it. Pages opened over the shell cover the bar and take the whole height.
    readonly property real bottomInset: navigator.depth <= 1 ? navigationBar.height : 0

    Material.theme: Material.Dark
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.secondary
    Material.background: AppTheme.pageBackground
    Material.foreground: AppTheme.textOnSurface

    Binding { target: AppTheme; property: "windowWidth"; value: root.width }
    Binding { target: AppTheme; property: "windowHeight"; value: root.height }

    PageRegistry {
        id: pages
        composition: root.composition
    }

    ControlAppShellState {
        id: shell
        windowWidth: root.width
        updateChannel: root.spec ? root.spec.updateChannel : ""
        onCloseRoutesRequested: navigator.pop(null)
        // The silent start-up update check runs once the shell has been built and shown.
        Component.onCompleted: Qt.callLater(shell.checkForGuiUpdateOnStartup)
    }

    Rectangle {
        anchors.fill: parent
        color: AppTheme.pageBackground
    }

    StackView {
        id: navigator
        anchors.fill: parent
        initialItem: frame
    }

    Item {
        id: frame

        readonly property string tab: shell.currentTab
        readonly property bool needsArm: tab !== "connection" && tab !== "logs"
        readonly property bool waitsForArm: needsArm && !shell.connected
        // The revision is read inside the expression that decides: a bare statement reading it is dropped by the
        // QML compiler, and the binding then misses the composition arriving after the first page was chosen.
        readonly property Component pageComponent: pages.revision >= 0 ? pages.pageFor(tab) : null
        // Anything that changes which page stands in the body rebuilds it; a text, so that a layout change that
        // keeps the page (a resize) does not.
        readonly property string pageIdentity: tab + "|" + waitsForArm + "|" + pages.revision + "|" + (pageComponent !== null)

        onPageIdentityChanged: buildPage()
        Component.onCompleted: buildPage()

        function buildPage() {
            page.sourceComponent = undefined;
            if (waitsForArm)
                page.sourceComponent = placeholderPage;
            else if (!pageComponent)
                page.sourceComponent = unavailablePage;
            else
                page.sourceComponent = pageComponent;
        }

        // Above every page of a connected arm but the connection page.
        GlobalStatusBar {
            id: statusBar
            shell: root.shellState
            visible: shell.connected && frame.tab !== "connection"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: AppTheme.pagePadding
            anchors.rightMargin: AppTheme.pagePadding
            anchors.topMargin: AppTheme.isMobile ? 6 * AppTheme.hScale : AppTheme.isTablet ? 8 * AppTheme.hScale : 10 * AppTheme.hScale
        }

        Loader {
            id: page
            // The body ends at the navigation bar: the bar is opaque, so a page reaching behind it would
            // hide its own bottom controls and notices under the tabs.
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: navigationBar.top
            anchors.top: statusBar.visible ? statusBar.bottom : parent.top
            anchors.topMargin: statusBar.visible ? (AppTheme.isMobile ? 8 : AppTheme.isTablet ? 10 : 12) * AppTheme.hScale : 0
            onLoaded: {
                // A page that opens full pages or shows notices of its own does so on the shell's navigator and in
                // its notice area, which stays above the pushed pages.
                if ("shellNavigator" in item)
                    item.shellNavigator = navigator;
                if ("shellMessenger" in item)
                    item.shellMessenger = shell.messenger;
                if (frame.tab !== "connection")
                    return;
                if ("connectionPageKey" in item)
                    item.connectionPageKey = shell.connectionPageKey;
                if ("debugEnabled" in item)
                    item.debugEnabled = false;
                if (item.connected)
                    item.connected.connect(shell.enterControl);
            }
        }

        // The camera's floating preview, over every page of a connected arm while the camera tab exists and is
        // not the current one; its own state decides whether it shows.
        Loader {
            id: cameraOverlay
            anchors.fill: page
            z: 2
            active: shell.connected && shell.cameraAvailable && frame.tab !== "camera" && frame.tab !== "connection"
                    && root.composition !== null && root.composition.cameraOverlayBuilder !== null
            sourceComponent: active ? root.composition.cameraOverlayBuilder : null
            onLoaded: item.openCameraPage.connect(function () {
                shell.selectTab(shell.tabNames.indexOf("camera"));
            })
        }

        // Over every page of a connected arm but the connection page.
        ArmCommandFeedbackBanner {
            id: feedbackBanner
            visible: shell.connected && frame.tab !== "connection" && state.shown
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: page.top
            anchors.margins: AppTheme.elementSpacing
            z: 1
        }

        Component {
            id: placeholderPage
            PlaceholderScreen { title: "请先连接设备" }
        }

        // A tab whose page this build does not have, while an arm is connected.
        Component {
            id: unavailablePage
            PlaceholderScreen {
                title: shell.currentTabLabel
                hint: "当前版本暂未提供此页面"
            }
        }

        AppRoundButton {
            id: updateButton
            Diag.key: "shell.check-update"
            visible: frame.tab === "connection"
            enabled: !shell.manualUpdateCheckRunning
            anchors.right: refreshButton.right
            anchors.bottom: refreshButton.top
            anchors.bottomMargin: 12 * AppTheme.hScale
            width: 40 * AppTheme.rScale
            height: width
            ToolTip.visible: hovered
            ToolTip.text: "检查 GUI 更新"
            onClicked: shell.checkForGuiUpdateManually()

            contentItem: Item {
                ShellIcon {
                    anchors.fill: parent
                    visible: !shell.manualUpdateCheckRunning
                    name: "update"
                    color: "#18FFFF"
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 20 * AppTheme.rScale
                    height: width
                    running: shell.manualUpdateCheckRunning
                    visible: running
                }
            }
        }

        AppRoundButton {
            id: refreshButton
            Diag.key: "shell.refresh"
            visible: frame.tab === "connection"
            anchors.right: parent.right
            anchors.bottom: navigationBar.top
            anchors.rightMargin: 16 * AppTheme.wScale
            anchors.bottomMargin: 16 * AppTheme.hScale
            width: 56 * AppTheme.rScale
            height: width
            Material.background: AppTheme.primary
            ToolTip.visible: hovered
            ToolTip.text: "刷新设备"
            onClicked: shell.refreshDiscovery()

            contentItem: ShellIcon {
                name: "refresh"
                color: AppTheme.onPrimary
            }
        }

        ShellNavigationBar {
            id: navigationBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            items: shell.navigationItems
            currentIndex: shell.selectedIndex
            onItemTapped: index => shell.selectTab(index)
        }
    }

    DiagnosticSnackBarHost {
        messenger: shell.messenger
        anchors.bottomMargin: root.bottomInset
        z: 2
    }

    ShellDialogHost {
        presenter: shell.dialogs
        z: 3
    }
}
