// One file's bytes through the joint trajectory readers: the import reader (units, degrees, limits) and the
// reader of stored trajectories. What the stored reader accepts must survive its own writer: reading the
// written text again gives the same document, angle for angle.
#include "fuzz_input.h"

#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"

#include <cstdlib>
#include <exception>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        parseJointTrajectoryDocument(parseJointTrajectoryFileObject(bytes));
    } catch (const std::exception &) {
        // A refused file is a normal outcome; only crashes and undefined behaviour are findings.
    }
    try {
        const JointTrajectoryDocument document = parseStoredJointTrajectory(bytes);
        if (!(parseStoredJointTrajectory(document.toJsonText(QStringLiteral("2026-12-15T04:58:37.125"))) == document)) {
            std::abort();
        }
    } catch (const std::exception &) {
    }
    return 0;
}
