#pragma once

// Linked into a test executable, this guard interposes connect, sendto and sendmsg: a call that names an
// address outside loopback (IPv4 127.0.0.0/8, IPv6 ::1 and the v4-mapped loopback) is refused before it
// is made, reported on standard error, and ends the test with a failure. Local families (unix sockets,
// netlink) pass.
namespace NetworkGuard {

// How many calls were refused so far.
int violations();
// By default a refused call aborts the process (the test fails at once); the guard's own test turns
// that off to look at the refusal.
void setAbortOnViolation(bool abort);

} // namespace NetworkGuard
