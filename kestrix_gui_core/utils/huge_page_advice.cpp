#include "kestrix_gui_core/utils/huge_page_advice.h"

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace kestrix {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

} // namespace

void adviseHugePages(void *begin, qsizetype bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (!begin || bytes < qsizetype(2 * kHugePage)) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + std::uintptr_t(bytes)) & ~(kHugePage - 1);
    if (end > first) {
        // Only advice: where the kernel declines, the memory is simply backed by small pages.
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
#else
    Q_UNUSED(begin);
    Q_UNUSED(bytes);
#endif
}

} // namespace kestrix
