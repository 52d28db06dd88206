import QtQuick
import Kestrix

// The product's root page: the shell with this product's description and page builders.
// The product's own pages join the composition as they are written; until then the shell shows
// its placeholder on those tabs.
ControlAppShell {
    composition: ControlAppComposition {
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
