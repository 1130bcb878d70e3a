#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class FakePolkitAuthorityObject;

// A stand-in polkit authority on the (private) system bus: it owns "org.freedesktop.PolicyKit1", answers
// CheckAuthorization with "allowed" or "not allowed" as the test says, and records every request. It runs
// on a connection and a thread of its own, so it answers while the test's main thread waits for a call.
class FakePolkitAuthority
{
public:
    FakePolkitAuthority();
    ~FakePolkitAuthority();

    // False when the bus or the name could not be had (error() says why).
    bool start();
    QString error() const { return m_error; }

    void setAllowed(bool allowed);
    // Answers the checks for the caller `busName` only after `delayMs` (0: at once again).
    void setDelay(const QString &busName, int delayMs);
    // "<action id> <subject kind> <subject name>" for each CheckAuthorization so far.
    QStringList requests() const;
    void clearRequests();

private:
    friend class FakePolkitAuthorityObject;
    mutable QMutex m_mutex;
    bool m_allowed = true;
    QMap<QString, int> m_delays;
    QStringList m_requests;
    QString m_error;
    QThread m_thread;
    std::unique_ptr<FakePolkitAuthorityObject> m_object;
};
