/*
 * Signals held back by block() stay pending until readSignal() takes them from the descriptor the
 * constructor opens, so both must be given the same numbers.
 */
#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t setOf(std::initializer_list<int> signalNumbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : signalNumbers)
        sigaddset(&set, number);
    return set;
}

} // namespace

void SignalWatcher::block(std::initializer_list<int> signalNumbers)
{
    const sigset_t set = setOf(signalNumbers);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
{
    const sigset_t set = setOf(signalNumbers);
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // The early return leaves m_notifier null and m_fd negative, so the destructor has nothing to
    // close.
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
}

SignalWatcher::~SignalWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SignalWatcher::readSignal()
{
    signalfd_siginfo info{};
    // One activation can stand for several signals; the non-blocking read fails once none is
    // pending, which ends the loop.
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        emit received(int(info.ssi_signo));
}
