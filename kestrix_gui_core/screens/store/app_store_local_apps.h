#pragma once

#include "kestrix_gui_core/models/blocks/program.h"

#include <QList>

namespace kestrix {

// The store's built-in sample programs ("本地精选任务"), in the order the page lists them: "抓取演示",
// "直线探点" and "快速归位", author "本地精选", block ids "1", "2", ... Both time stamps are the moment of the
// call, so a page builds them once when it opens.
QList<Program> buildLocalStoreApps();

} // namespace kestrix
