/*
 * Runs Commands::Main on the arguments after the program name and returns its result.
 */
#include "QrxSim.Commands.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return QrxSim::Commands::Main(arguments);
}
