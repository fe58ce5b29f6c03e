#pragma once

#include <cstdint>

// Supersedes asynchronous runs without waiting for them. Each new run takes a ticket with
// start(); after every suspension the run asks isCurrent(ticket) and, when a newer run (or
// invalidate()) has come since, drops its result and returns.
class RunNumber {
public:
    std::uint64_t start() { return ++m_current; }
    void invalidate() { ++m_current; }
    bool isCurrent(std::uint64_t ticket) const { return ticket == m_current; }
    std::uint64_t current() const { return m_current; }

private:
    std::uint64_t m_current = 0;
};
