#include "kestrix_gui_core/utils/secret_candidate_filter.h"

#include <array>
#include <string_view>

namespace kestrix {

namespace {

// The letters of the patterns are matched without case; besides A-Z, the Kelvin sign and the long s match
// "k" and "s" that way, and the dotted and dotless i are counted as "i" to be safe.
char16_t folded(char16_t unit)
{
    if (unit < 0x80) {
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit;
    }
    switch (unit) {
    case 0x017F:
        return u's';
    case 0x212A:
        return u'k';
    case 0x0130:
    case 0x0131:
        return u'i';
    default:
        return 0xFFFF;
    }
}

// Whether the folded text at `at` continues with `rest` (the word after its first letter).
bool continuesWith(const char16_t *at, const char16_t *end, std::u16string_view rest)
{
    if (end - at < qsizetype(rest.size())) {
        return false;
    }
    for (const char16_t expected : rest) {
        if (folded(*at++) != expected) {
            return false;
        }
    }
    return true;
}

// The ASCII characters a word or mark of the patterns starts with, in either case; every other ASCII
// character is passed over without a closer look.
constexpr std::array<bool, 0x80> kCandidateStarts = [] {
    std::array<bool, 0x80> starts{};
    for (const char first : std::string_view("-:abckpst")) {
        starts[size_t(first)] = true;
        if (first >= 'a' && first <= 'z') {
            starts[size_t(first - 0x20)] = true;
        }
    }
    return starts;
}();

bool candidateAt(char16_t unit, const char16_t *at, const char16_t *end)
{
    switch (folded(unit)) {
    case u'-':
        return continuesWith(at, end, u"----");
    case u':':
        return continuesWith(at, end, u"//");
    case u'a':
        return continuesWith(at, end, u"uthorization");
    case u'b':
        return continuesWith(at, end, u"earer") || continuesWith(at, end, u"asic");
    case u'c':
        return continuesWith(at, end, u"redential");
    case u'k':
        return continuesWith(at, end, u"ey");
    case u'p':
        return continuesWith(at, end, u"assw");
    case u's':
        return continuesWith(at, end, u"ecret") || continuesWith(at, end, u"shpass");
    case u't':
        return continuesWith(at, end, u"oken");
    default:
        return false;
    }
}

} // namespace

bool mightHoldSecret(QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at < end) {
        const char16_t unit = *at++;
        if (unit < 0x80 && !kCandidateStarts[unit]) {
            continue;
        }
        if (candidateAt(unit, at, end)) {
            return true;
        }
    }
    return false;
}

} // namespace kestrix
