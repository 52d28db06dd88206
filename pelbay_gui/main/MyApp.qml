import QtQuick
import Kestrix

// The product's root page: the shell with this product's description and page builders.
ControlAppShell {
    composition: ControlAppComposition {
        appsPageBuilder: Component {
            FunctionPanelScreen {}
        }
        cameraOverlayBuilder: Component {
            FloatingCameraPreviewOverlay {}
        }
        cameraPageBuilder: Component {
            CameraViewScreen {}
        }
        connectionPageBuilder: Component {
            DiscoveryScreen {}
        }
    }
}
