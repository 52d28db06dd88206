#pragma once

#include <QQuickItem>
#include <QStringList>

namespace kestrix::testing {

// The texts of every visible Text item in the tree below `root`, in tree order.
inline QStringList visibleTexts(QQuickItem *root)
{
    QStringList texts;
    if (!root || !root->isVisible()) {
        return texts;
    }
    if (root->inherits("QQuickText")) {
        texts << root->property("text").toString();
    }
    for (QQuickItem *child : root->childItems()) {
        texts << visibleTexts(child);
    }
    return texts;
}

} // namespace kestrix::testing
