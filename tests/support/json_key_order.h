/*
 * Scans the text once, tracking nesting depth and whether it is inside a string, and collects
 * strings that stand where a top-level key is due. For {"b":1,"a":{"c":2}} it returns b, a.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace kestrix::testing {

// The keys of a JSON text's top-level object in the order they were written (Qt's own JSON object
// sorts them). Assumes well-formed JSON; nested keys are skipped.
inline QStringList topLevelJsonKeys(const QString &text)
{
    QStringList keys;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool expectKey = false;
    bool readingKey = false;
    QString current;
    for (const QChar character : text) {
        if (inString) {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the string.
            if (escaped) {
                escaped = false;
            } else if (character == u'\\') {
                escaped = true;
                continue;
            } else if (character == u'"') {
                inString = false;
                if (readingKey) {
                    keys.append(current);
                    readingKey = false;
                }
                continue;
            }
            if (readingKey) {
                current.append(character);
            }
            continue;
        }
        if (character == u'"') {
            inString = true;
            if (depth == 1 && expectKey) {
                readingKey = true;
                // Cleared until the next top-level comma, so a string value after this key is not
                // mistaken for another key.
                expectKey = false;
                current.clear();
            }
        } else if (character == u'{' || character == u'[') {
            ++depth;
            expectKey = depth == 1 && character == u'{';
        } else if (character == u'}' || character == u']') {
            --depth;
        } else if (character == u',' && depth == 1) {
            expectKey = true;
        }
    }
    return keys;
}

} // namespace kestrix::testing
