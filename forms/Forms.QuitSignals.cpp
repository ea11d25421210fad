/*
 * Moves a signal out of the handler, where few calls are permitted, into ordinary code. Handler
 * writes one byte to FFds[0], the notifier sees FFds[1] become readable, and Read passes each
 * number to FOnSignal. GWriteFd is the handler's link to the object, so it is set before the
 * handlers are installed and cleared after the previous ones are back.
 */
#include "forms/Forms.QuitSignals.h"

#include "core/Kavrin.Exceptions.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <sys/socket.h>
#include <unistd.h>

namespace Forms::QuitSignals {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end for the handler; -1 while no object exists.
volatile sig_atomic_t GWriteFd = -1;
struct sigaction GPrevious[std::size(Signals)];

void Handler(int signal) {
    // write may change errno, and the interrupted code may be about to read its own value.
    const int savedErrno = errno;
    const char number = char(signal);
    // Non-blocking: with the socket full, a signal already waits to be read and this one may go.
    [[maybe_unused]] const ssize_t n = ::write(GWriteFd, &number, 1);
    errno = savedErrno;
}

} // namespace

TQuitSignals::TQuitSignals(std::function<void(int Signal)> OnSignal, QObject* parent)
    : QObject(parent)
    , FOnSignal(std::move(OnSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, FFds) != 0)
        throw Kavrin::Exceptions::EOSError::FromCode(errno);
    GWriteFd = FFds[0];
    FNotifier = std::make_unique<QSocketNotifier>(FFds[1], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TQuitSignals::Read);
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &GPrevious[i]);
}

TQuitSignals::~TQuitSignals() {
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &GPrevious[i], nullptr);
    GWriteFd = -1;
    FNotifier.reset();
    ::close(FFds[0]);
    ::close(FFds[1]);
}

void TQuitSignals::Read() {
    // Takes up to 16 waiting signals at once; any left over keep the socket readable, so the
    // notifier fires again. A failed read gives -1 and skips the loop.
    char numbers[16];
    const ssize_t n = ::read(FFds[1], numbers, sizeof numbers);
    for (ssize_t i = 0; i < n; ++i) {
        if (FOnSignal)
            FOnSignal(numbers[i]);
    }
}

} // namespace Forms::QuitSignals
