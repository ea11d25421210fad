// Ending the program from outside leaves no tool behind: the termination signals end it as
// closing the main window does, and a killed program takes the running tool with it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

QString BinPath(const char* name) {
    return QDir(qEnvironmentVariable("QRX_BIN_DIR")).filePath(QLatin1String(name));
}

// Fields after the command name of /proc/PID/stat: state, ppid, ...; empty when gone.
QList<QByteArray> StatFields(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Gone, or ended and only waiting to be reaped by whoever inherited it.
bool Ended(pid_t pid) {
    const QList<QByteArray> fields = StatFields(pid);
    return fields.isEmpty() || fields[0] == "Z" || fields[0] == "X";
}

// The running child of Parent whose command line holds Text; 0 when none.
pid_t ChildWith(pid_t parent, const QString& text) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> fields = StatFields(pid);
        if (fields.size() < 2 || fields[1].toInt() != parent || fields[0] == "Z")
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) &&
            QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' ')).contains(text))
            return pid;
    }
    return 0;
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endsWithNoToolLeft_data();
    void endsWithNoToolLeft();
};

void TestQuitSignals::endsWithNoToolLeft_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("command");
    // The start-up's server list runs while the window waits for it; the first product refresh
    // runs in the background.
    for (const auto& [name, command] : {std::pair{"window waits", "server-list"}, {"background", "list-remote"}}) {
        QTest::addRow("SIGTERM, %s", name) << int(SIGTERM) << QString::fromLatin1(command);
        QTest::addRow("SIGINT, %s", name) << int(SIGINT) << QString::fromLatin1(command);
        QTest::addRow("SIGHUP, %s", name) << int(SIGHUP) << QString::fromLatin1(command);
        QTest::addRow("SIGKILL, %s", name) << int(SIGKILL) << QString::fromLatin1(command);
    }
}

void TestQuitSignals::endsWithNoToolLeft() {
    QFETCH(int, signal);
    QFETCH(QString, command);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An initialised folder with the community server.
    for (const QStringList& args : {QStringList{"config", "-print"}, QStringList{"server-enable", "community", "True"},
                                    QStringList{"server-enable", "qrx", "False"}}) {
        QProcess qrx;
        qrx.setWorkingDirectory(folder.path());
        qrx.start(BinPath("qrx"), args);
        QVERIFY(qrx.waitForFinished(60000));
        QCOMPARE(qrx.exitCode(), 0);
    }

    QProcess gui;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QRX_TOOL"), BinPath("qrx"));
    env.insert(QStringLiteral("QRX_WORKDIR"), folder.path());
    env.insert(QStringLiteral("QRX_SIM_FAULT"), command + QStringLiteral(":hang"));
    gui.setProcessEnvironment(env);
    gui.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gui.start(BinPath("qrxgui"), {});
    QVERIFY(gui.waitForStarted(30000));
    const pid_t guiPid = pid_t(gui.processId());

    pid_t tool = 0;
    QTRY_VERIFY_WITH_TIMEOUT((tool = ChildWith(guiPid, command)) != 0, 60000);
    ::kill(guiPid, signal);
    const bool ended = gui.waitForFinished(60000);
    if (!ended) {
        gui.kill();
        gui.waitForFinished(10000);
    }
    QVERIFY(ended);
    if (signal == SIGKILL) {
        QCOMPARE(gui.exitStatus(), QProcess::CrashExit);
    } else {
        // Ended as a closed window ends it.
        QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gui.exitCode(), 0);
    }
    const bool toolEnded = QTest::qWaitFor([&] { return Ended(tool); }, 30000);
    if (!toolEnded)
        ::kill(tool, SIGKILL);
    QVERIFY2(toolEnded, qPrintable(QStringLiteral("tool %1 still running").arg(tool)));
}

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
