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

// Whether the folded text at `at` continues with `rest` (the word after its first letter). `Unit` is a UTF-16
// code unit or a byte of ASCII text.
template <typename Unit>
bool continuesWith(const Unit *at, const Unit *end, std::u16string_view rest)
{
    if (end - at < qsizetype(rest.size())) {
        return false;
    }
    for (const char16_t expected : rest) {
        if (folded(char16_t(*at++)) != expected) {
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

// The ASCII pairs a word or mark of the patterns starts with (first letter folded, second in either case):
// most candidate starts in a text (the keys and colons of JSON) are ruled out by the character after them
// without a closer look. Indexed by the first character, a bit per second character.
constexpr std::array<std::array<quint64, 2>, 0x80> kCandidatePairs = [] {
    std::array<std::array<quint64, 2>, 0x80> pairs{};
    for (const std::string_view pair : {"--", ":/", "au", "be", "ba", "cr", "ke", "pa", "se", "ss", "to"}) {
        for (const char second : {pair[1], char(pair[1] >= 'a' && pair[1] <= 'z' ? pair[1] - 0x20 : pair[1])}) {
            pairs[size_t(pair[0])][size_t(second) / 64] |= quint64(1) << (size_t(second) % 64);
        }
    }
    return pairs;
}();

// Whether the candidate start `unit` (ASCII) cannot begin a word or mark because of the unit after it.
template <typename Unit>
bool ruledOutByNext(char16_t unit, const Unit *at, const Unit *end)
{
    if (at == end) {
        return true;
    }
    const char16_t next = *at;
    if (next >= 0x80) {
        return false; // a Kelvin sign or long s may follow: the closer look decides
    }
    const char16_t first = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit;
    return !(kCandidatePairs[first][next / 64] & (quint64(1) << (next % 64)));
}

template <typename Unit>
bool candidateAt(char16_t unit, const Unit *at, const Unit *end)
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

// One pass over UTF-16 code units or UTF-8 bytes. A byte beyond ASCII ends a UTF-8 pass as a candidate: only the
// UTF-16 pass tells a Kelvin sign or a long s from other letters.
template <typename Unit>
bool holdsCandidate(const Unit *at, const Unit *end)
{
    while (at < end) {
        const Unit unit = *at++;
        if (unit >= 0x80) {
            if constexpr (sizeof(Unit) == 1) {
                return true;
            }
        } else if (!kCandidateStarts[unit] || ruledOutByNext(unit, at, end)) {
            continue;
        }
        if (candidateAt(unit, at, end)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool mightHoldSecret(QStringView text)
{
    return holdsCandidate(text.utf16(), text.utf16() + text.size());
}

bool mightHoldSecret(QByteArrayView utf8)
{
    const auto *bytes = reinterpret_cast<const uchar *>(utf8.data());
    return holdsCandidate(bytes, bytes + utf8.size());
}

} // namespace kestrix
