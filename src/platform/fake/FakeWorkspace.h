/*
 * Fake workspace that answers scripted applications and records every URL it is asked to open,
 * answering openSucceeds for each.
 */
#pragma once

#include "platform/Workspace.h"

class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() const override { return frontmost; }
    QList<RunningApp> runningApplications() const override { return running; }
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return openSucceeds;
    }

    std::optional<RunningApp> frontmost;
    QList<RunningApp> running;
    QList<QUrl> opened;
    bool openSucceeds = true;
};
