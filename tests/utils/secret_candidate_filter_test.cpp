#include "kestrix_gui_core/utils/secret_candidate_filter.h"

#include <QString>

#include <algorithm>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// Every word or mark the redaction's patterns need, in any case, is a candidate; texts without one are
// not, and a word cut off by the end of the text is none.
TEST(SecretCandidateFilter, FlagsTheWordsTheRedactionPatternsNeed)
{
    const struct {
        QString text;
        bool candidate;
    } rows[] = {
        {R"({"type":"full_arm_state","serial_number":"KX6A-000123","joints":[{"can_id":1,"position":0.1}]})", false},
        {QStringLiteral("关节 3 过热"), false},
        {"", false},
        {"-----BEGIN PRIVATE KEY-----", true},
        {"----", false},
        {"ws://10.0.0.2:8889", true},
        {"Authorization: x", true},
        {"BEARER x", true},
        {"basic x", true},
        {"client_Secret=1", true},
        {"db.password: x", true},
        {"passwd=x", true},
        {"SSHPASS=x", true},
        {"access_token", true},
        {"Credentials", true},
        {"apiKey", true},
        {"private-key", true},
        {QStringLiteral("to\u212Aen=x"), true},  // the Kelvin sign matches "k" without case
        {QStringLiteral("\u017Fecret=x"), true}, // the long s matches "s" without case
        {"a toke", false},
        {"ke", false},
        {"bas", false},
        {":/", false},
        {QStringLiteral("s\u017Fhpass=x"), true}, // a long s after the first letter
        {"TOKEN pAsSwOrD", true},
        {"x:-", false},
        {"a-b:c s t k p b", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(mightHoldSecret(row.text), row.candidate) << row.text.toStdString();
        // The UTF-8 check agrees on ASCII and leaves anything beyond it to the check above.
        const QByteArray utf8 = row.text.toUtf8();
        const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char byte) { return uchar(byte) < 0x80; });
        EXPECT_EQ(mightHoldSecret(QByteArrayView(utf8)), row.candidate || !ascii) << row.text.toStdString();
    }
}

} // namespace
