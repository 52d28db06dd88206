#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QtEndian>

#include <cmath>
#include <functional>

// What the point-cloud view benchmarks share: the cloud they show and the wait until the view is ready.
namespace kestrix::bench {

// A coloured spiral shell about 0.5 m wide, as x/y/z floats and r/g/b bytes.
inline QByteArray spiralSceneFile(qint64 points)
{
    QByteArray file = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(points) +
                      "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                      "property uchar green\nproperty uchar blue\nend_header\n";
    const qsizetype header = file.size();
    file.resize(header + points * 15);
    char *record = file.data() + header;
    for (qint64 i = 0; i < points; ++i, record += 15) {
        const float t = float(i) / float(points);
        const float angle = t * 400.0f;
        const float radius = 0.05f + 0.2f * t;
        qToLittleEndian(radius * std::cos(angle), record);
        qToLittleEndian(radius * std::sin(angle), record + 4);
        qToLittleEndian(0.1f * std::sin(angle * 0.05f), record + 8);
        record[12] = char(40 + int(200 * t));
        record[13] = char(120);
        record[14] = char(240 - int(200 * t));
    }
    return file;
}

// Turns the event loop until `condition` holds; false when it still does not after `limitMs`.
inline bool waitFor(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace kestrix::bench
