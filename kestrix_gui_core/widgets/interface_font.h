#pragma once

#include <QString>

namespace kestrix {

// The family of the interface font: the Chinese glyphs of the interface's own texts, cut at build time from
// Noto Sans CJK SC in a regular and a bold weight (tools/make_interface_font).
inline const QString kInterfaceFontFamily = QStringLiteral("Kestrix UI CJK");

// Registers both weights of the interface font from the resources and puts its family second in the
// application's default font, after the desktop's sans family: Latin keeps the desktop's face, the interface's
// Chinese comes from the small cut face, and a character neither holds (a name the operator typed) still
// falls back to the desktop's fonts. Text is drawn natively, from glyphs rasterised at the size shown: the
// distance-field glyphs Qt Quick draws by default cost a texture slot per glyph at a large base size, which for
// the many Chinese glyphs of this interface is megabytes of glyph cache, and look softer at the small
// sizes the interface uses. Call before the first window loads; calling again changes nothing. False (the
// default font unchanged) when a weight cannot be registered.
bool installInterfaceFont();

} // namespace kestrix
