#pragma once

#include <QString>

// The status texts of the camera preview and the fragments its readers look for. The controller sets the
// texts, the camera page and the status bar classify them by the fragments: one table, so that a text and
// the tests of its readers cannot drift apart.
namespace kestrix::CameraPreviewStatusTexts {

inline const QString kNoArm = QStringLiteral("请先连接机械臂后再查看末端画面");
inline const QString kCameraDisconnected = QStringLiteral("当前设备配置为未连接末端相机");
inline const QString kInitialAutoDetect = QStringLiteral("正在检测末端相机并准备画面服务...");
inline const QString kInitialConnected = QStringLiteral("正在准备末端画面服务...");
inline const QString kOpeningAutoDetect = QStringLiteral("正在打开末端画面并检测相机...");
inline const QString kOpening = QStringLiteral("正在打开末端画面...");
inline const QString kPaused = QStringLiteral("末端画面已暂停，重新打开即可继续");
inline const QString kConnected = QStringLiteral("末端画面已连接");
inline const QString kNoCameraDetected = QStringLiteral("当前没有检测到可用末端相机");
inline const QString kNotReady = QStringLiteral("末端相机画面暂未就绪");
inline const QString kFrameFailedAutoDetect = QStringLiteral("暂时还没有检测到末端画面，请稍后重试");
inline const QString kFrameFailed = QStringLiteral("暂时无法获取末端画面，请稍后重试");
inline const QString kStartFailed = QStringLiteral("准备末端画面失败，请稍后重试");

// Fragments the readers look for.
inline const QString kFragmentCameraDisconnected = QStringLiteral("未连接末端相机");
inline const QString kFragmentNotDetected = QStringLiteral("没有检测到");
inline const QString kFragmentNoUsableCamera = QStringLiteral("没有检测到可用末端相机");
inline const QString kFragmentNoCamera = QStringLiteral("没有检测到末端相机");
inline const QString kFragmentConnectArmFirst = QStringLiteral("请先连接机械臂");
inline const QString kFragmentFailed = QStringLiteral("失败");
inline const QString kFragmentUnable = QStringLiteral("无法");
inline const QString kFragmentNotReady = QStringLiteral("暂未就绪");
inline const QString kFragmentNoPictureYet = QStringLiteral("暂时没有画面");
inline const QString kFragmentPreparing = QStringLiteral("正在准备");
// The status bar's wider "still getting ready" fragments.
inline const QString kFragmentPrepare = QStringLiteral("准备");
inline const QString kFragmentWaiting = QStringLiteral("等待");
inline const QString kFragmentDetecting = QStringLiteral("检测");
inline const QString kFragmentReady = QStringLiteral("就绪");

} // namespace kestrix::CameraPreviewStatusTexts
