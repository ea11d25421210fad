/*
 * Polls the window's product model from a 100 ms timer on its event loop and, at the first tick
 * with rows and no run in progress, writes column 0 of each row to the named file and asks the
 * window to close.
 */
#include "app/Forms.StartupReport.h"

#include "environment/GUI.Environment.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.Main.h"

#include <QSaveFile>
#include <QTimer>

namespace Forms::StartupReport {

void WatchIfAsked(Forms::Main::TMainForm* form) {
    const QString fileName = qEnvironmentVariable("QRX_STARTUP_REPORT");
    if (fileName.isEmpty())
        return;
    // Owned by the window; the list counts once it has rows and the refresh that filled it is over.
    auto* timer = new QTimer(form);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, form, [form, timer, fileName] {
        const auto& model = form->ProductModel();
        if (model.rowCount() == 0 || form->GUI().IsRunning())
            return;
        timer->stop();
        QByteArray report = "products:" + QByteArray::number(model.rowCount()) + '\n';
        for (int row = 0; row < model.rowCount(); ++row)
            report += model.CellText(row, 0).toUtf8() + '\n';
        // The target changes only at commit, so a reader never meets a half-written report.
        QSaveFile file(fileName);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(report);
            file.commit();
        }
        // Reached even when the file could not be opened, so a failed write does not keep the
        // window open.
        form->close();
    });
    timer->start();
}

} // namespace Forms::StartupReport
