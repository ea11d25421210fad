#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as calls on the window thread. The handler only writes the signal's
// number into one end of a socket pair; a QSocketNotifier on the other end reads it in the event
// loop and calls back there, where anything may be done.
namespace Forms::QuitSignals {

class TQuitSignals : public QObject {
    Q_OBJECT
public:
    // One object per process, created on the window thread; the handlers stay until it is freed.
    explicit TQuitSignals(std::function<void(int Signal)> OnSignal, QObject* parent = nullptr);
    ~TQuitSignals() override;
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

private:
    void Read();

    std::function<void(int)> FOnSignal;
    int FFds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace Forms::QuitSignals
