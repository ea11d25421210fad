#pragma once

#include "forms/Forms.Main.ProductListView.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.Main.h"
#include "forms/Forms.Options.h"

#include <QAbstractButton>
#include <QDir>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A main window against the simulated setup tool, in a working folder of its own.
namespace TestSupport {

// The simulation knobs a test may set; all are cleared between tests.
inline const char* const SimKnobs[] = {"QRX_SIM_SPEED",       "QRX_SIM_PRODUCTS", "QRX_SIM_INSTALLED",
                                       "QRX_SIM_NEW_VERSION", "QRX_SIM_SEED",     "QRX_SIM_FAULT",
                                       "QRX_SIM_DISK_ALERT"};

inline void ClearSimKnobs() {
    for (const char* knob : SimKnobs)
        qunsetenv(knob);
}

inline QString ToolPath() {
    return QDir(qEnvironmentVariable("QRX_BIN_DIR")).filePath(QStringLiteral("qrx"));
}

// The main window's log list: its entries' texts, the current and the selected entries.
inline int LogCount(const QListView* log) {
    return log->model()->rowCount();
}
inline QString LogText(const QListView* log, int row) {
    return log->model()->index(row, 0).data().toString();
}
// Makes the entry current, which selects it as a click does.
inline void SetLogRow(QListView* log, int row) {
    log->setCurrentIndex(log->model()->index(row, 0));
}
inline QModelIndexList LogSelected(const QListView* log) {
    return log->selectionModel()->selectedIndexes();
}

class TMainFixture {
public:
    TMainFixture() = default;
    ~TMainFixture() { Form.reset(); }

    QString Folder() const { return FDir.path(); }

    // The program's options for these arguments: the simulated tool in the fixture's folder.
    Forms::Options::TProgramOptions Options(const QStringList& args = {}) const {
        Forms::Options::TProgramOptions options = Forms::Options::ReadOptions(args, QProcessEnvironment());
        options.ToolPath = ToolPath();
        options.WorkingDir = FDir.path();
        return options;
    }

    // Runs the tool in the working folder; the standard output, or a failed test's empty text.
    QByteArray Qrx(const QStringList& args, int* exitCode = nullptr) const {
        QProcess p;
        p.setWorkingDirectory(FDir.path());
        p.start(ToolPath(), args);
        p.waitForFinished(60000);
        if (exitCode)
            *exitCode = p.exitCode();
        return p.readAllStandardOutput();
    }

    // Initialised working folder with the chosen built-in servers enabled.
    void Initialise(bool qrx, bool community, bool local) const {
        Qrx({QStringLiteral("config"), QStringLiteral("-print")});
        const auto flag = [](bool b) {
            return b ? QStringLiteral("True") : QStringLiteral("False");
        };
        Qrx({QStringLiteral("server-enable"), QStringLiteral("qrx"), flag(qrx)});
        Qrx({QStringLiteral("server-enable"), QStringLiteral("community"), flag(community)});
        Qrx({QStringLiteral("server-enable"), QStringLiteral("local"), flag(local)});
    }

    Forms::Main::TMainForm* Open(const QStringList& args = {}) {
        Form = std::make_unique<Forms::Main::TMainForm>(Options(args));
        Form->SetRelaunchLauncher([this](const QString& program, const QStringList& arguments) {
            RelaunchCalls.append(program + QLatin1Char('|') + arguments.join(QLatin1Char(' ')));
        });
        Form->SetUrlOpener([this](const QString& url) { OpenedUrls.append(url); });
        Form->show();
        return Form.get();
    }

    template <class T = QWidget> T* Child(const char* name) const {
        return Form->findChild<T*>(QLatin1String(name));
    }
    QAction* Action(const char* name) const { return Child<QAction>(name); }
    Forms::Main::ProductListView::TProductListView* List() const { return Child<Forms::Main::ProductListView::TProductListView>("lvProducts"); }
    Forms::Main::ProductModel::TProductModel& Model() const { return Form->ProductModel(); }
    int Rows() const { return Model().rowCount(); }

    // Ids in display order.
    QStringList Ids() const {
        QStringList ids;
        for (int r = 0; r < Rows(); ++r)
            ids.append(Model().CellText(r, 0));
        return ids;
    }
    int RowOf(const QString& id) const { return Ids().indexOf(id); }
    QString Cell(const QString& id, int column) const { return Model().CellText(RowOf(id), column); }

    // Waits until the list shows rows and no run is in progress.
    bool WaitForProducts(int timeoutMs = 30000) const {
        return QTest::qWaitFor([this] { return Rows() > 0 && !Form->GUI().IsRunning(); }, timeoutMs);
    }
    bool WaitIdle(int timeoutMs = 30000) const {
        return QTest::qWaitFor([this] { return !Form->GUI().IsRunning(); }, timeoutMs);
    }

    // Selects the rows of these ids (only them).
    void Select(const QStringList& ids) const {
        QItemSelection selection;
        for (const QString& id : ids) {
            const int row = RowOf(id);
            if (row >= 0)
                selection.select(Model().index(row, 0), Model().index(row, 4));
        }
        List()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    // Lets the idle update run.
    void Idle() const {
        Form->UpdateActions();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<Forms::Main::TMainForm> Form;
    QStringList RelaunchCalls;
    QStringList OpenedUrls;

private:
    QTemporaryDir FDir;
};

} // namespace TestSupport
