#pragma once

#include <QtGlobal>

namespace kestrix {

// Asks the kernel to back a large allocation that has not been written yet with huge pages. Filling the
// hundred-odd MiB of a cloud of millions of points then costs a few hundred page faults instead of tens of
// thousands, which on a virtual machine is most of the time such a fill takes. Only the whole 2 MiB pages
// inside [begin, begin + bytes) are advised; below 4 MiB, or where the system offers no such advice, it does
// nothing. The memory stays the caller's, to be used and freed as before.
void adviseHugePages(void *begin, qsizetype bytes);

} // namespace kestrix
