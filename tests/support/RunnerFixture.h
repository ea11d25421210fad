#pragma once

// Points a runner at the scriptable fixture child program (or at the simulated tool) so that
// runner tests see the tool output they need. Header-only; links nothing beyond Qt Core.
//
// The fixture reads its script from QRX_FIXTURE_SCRIPT (or QRX_FIXTURE_SCRIPT_<command>), which
// the runner's child inherits from this process; TScript sets it for one scope.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace RunnerFixture {

inline QString BinDir() {
    QString dir = qEnvironmentVariable("QRX_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir;
}

// The file name of a program of the build: with ".exe" on Windows.
inline QString ProgramPath(const QString& name) {
#ifdef Q_OS_WIN
    return QDir(BinDir()).filePath(name + QStringLiteral(".exe"));
#else
    return QDir(BinDir()).filePath(name);
#endif
}

inline QString FixturePath() {
    return ProgramPath(QStringLiteral("qrx_fixture"));
}

inline QString ToolPath() {
    return ProgramPath(QStringLiteral("qrx"));
}

// Sets environment variables for its lifetime and restores the previous values afterwards.
class TEnvScope {
public:
    TEnvScope() = default;
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;
    ~TEnvScope() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second.has_value())
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

    void Set(const QByteArray& name, const QByteArray& value) {
        Save(name);
        qputenv(name.constData(), value);
    }
    void Unset(const QByteArray& name) {
        Save(name);
        qunsetenv(name.constData());
    }

private:
    void Save(const QByteArray& name) {
        if (qEnvironmentVariableIsSet(name.constData()))
            FSaved.emplace_back(name, qgetenv(name.constData()));
        else
            FSaved.emplace_back(name, std::nullopt);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> FSaved;
};

// One fixture script for every command of the runs in its scope.
class TScript {
public:
    explicit TScript(const QString& script) { FEnv.Set("QRX_FIXTURE_SCRIPT", script.toUtf8()); }

private:
    TEnvScope FEnv;
};

// A runner of any class, pointed at the fixture and run in a temporary working folder.
template <class TRunner> struct TFixtureRunner {
    QTemporaryDir WorkDir;
    TRunner Runner;

    TFixtureRunner() {
        Runner.SetExeFileName(FixturePath());
        Runner.SetWorkingDir(WorkDir.path());
    }

    // Writes Text into a file of the working folder and returns its path (for --cat).
    QString WriteFile(const QString& name, const QByteArray& text) const {
        const QString path = QDir(WorkDir.path()).filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
        return path;
    }
};

// The arguments the fixture printed with --report-argv, after argv[0], its escapes undone.
inline QStringList ReportedArgs(const QStringList& output) {
    QStringList args;
    bool first = true;
    for (const QString& line : output) {
        if (!line.startsWith(QLatin1String("argv:")))
            continue;
        if (first) {
            first = false;
            continue;
        }
        const QString escaped = line.mid(5);
        QString arg;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            const QChar c = escaped[i];
            if (c != u'\\' || i + 1 == escaped.size()) {
                arg += c;
                continue;
            }
            const QChar e = escaped[++i];
            if (e == u'n')
                arg += u'\n';
            else if (e == u'r')
                arg += u'\r';
            else if (e == u't')
                arg += u'\t';
            else if (e == u'x' && i + 2 < escaped.size()) {
                arg += QChar(escaped.mid(i + 1, 2).toUShort(nullptr, 16));
                i += 2;
            } else
                arg += e;
        }
        args.append(arg);
    }
    return args;
}

} // namespace RunnerFixture
