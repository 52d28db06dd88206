/*
 * Starts the built host binary as a separate process in a temporary home and checks that its start
 * entry reaches the log file. The test sees the program solely through that file, its process
 * state and its error output. It first waits for the process, then polls the file until the start
 * message appears, and then inspects the entry itself. The fixture stops the process before its
 * temporary folder is removed.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kStartLimitMs = 30000;

// The real program as the operator starts it, with its own home and XDG folders.
class HostProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        // Each XDG folder is named after its own variable, so the data folder is XDG_DATA_HOME
        // inside the temporary home, the path logFile() builds on.
        for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            environment.insert(QString::fromUtf8(variable), home.filePath(QString::fromUtf8(variable)));
        }
        program.setProcessEnvironment(environment);
        program.setProgram(QStringLiteral(KESTRIX_HOST_BINARY));
    }

    void TearDown() override
    {
        // Asks for a normal exit first and kills after five seconds, so a program that does not
        // react is still ended.
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000)) {
                program.kill();
                program.waitForFinished(5000);
            }
        }
    }

    QString logFile() const
    {
        return home.filePath(QStringLiteral("XDG_DATA_HOME/Kestrix/Brenvoy_Pelbay/logs/gui.jsonl"));
    }

    QList<QJsonObject> persistedEntries() const
    {
        QList<QJsonObject> entries;
        QFile file(logFile());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                // A trailing newline leaves an empty last piece. A line caught half written parses
                // to an empty object, which matches no message.
                if (!line.isEmpty()) {
                    entries << QJsonDocument::fromJson(line).object();
                }
            }
        }
        return entries;
    }

    QTemporaryDir home;
    QProcess program;
};

} // namespace

TEST_F(HostProgram, StartsAndPersistsItsStartEntry)
{
    program.start();
    ASSERT_TRUE(program.waitForStarted(kStartLimitMs)) << program.errorString().toStdString();

    const auto started = [&] {
        for (const QJsonObject &entry : persistedEntries()) {
            if (entry.value(QStringLiteral("message")).toString() == QStringLiteral("Brenvoy Pelbay 启动")) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(started, kStartLimitMs)) << program.readAllStandardError().toStdString();

    const QList<QJsonObject> entries = persistedEntries();
    const auto start = std::find_if(entries.begin(), entries.end(), [](const QJsonObject &entry) {
        return entry.value(QStringLiteral("category")).toString() == QStringLiteral("system");
    });
    ASSERT_NE(start, entries.end());
    EXPECT_EQ(start->value(QStringLiteral("level")).toString(), QStringLiteral("info"));
    EXPECT_EQ(start->value(QStringLiteral("details")).toObject(),
              (QJsonObject{{QStringLiteral("product_kind"), QStringLiteral("pelbay")}}));
    // The start entry must not come from a program that then exits.
    EXPECT_EQ(program.state(), QProcess::Running);
}
