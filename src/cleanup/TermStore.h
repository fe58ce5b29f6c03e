#pragma once

#include <QString>

#include <optional>

// Where the correction learner puts what it learned: the personal dictionary. The store
// implements it; tests give a recording fake. Main thread only.
class TermStore {
public:
    TermStore() = default;
    TermStore(const TermStore&) = delete;
    TermStore& operator=(const TermStore&) = delete;
    virtual ~TermStore() = default;

    // Adds `term` with `heardAs` as a heard-as variant and the source "learned", merging with an
    // existing entry of the same term as a manual addition would. Storage errors stay inside the
    // store: the learner tells the user either way.
    virtual void addLearnedTerm(const QString& term, const QString& heardAs) = 0;
};
