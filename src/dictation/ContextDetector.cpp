#include "dictation/ContextDetector.h"

#include "dictation/AppCategoryMap.h"
#include "platform/Platform.h"

#include <QQueue>

namespace {

const QString kWebArea = QStringLiteral("AXWebArea");

}  // namespace

std::optional<QString> ContextDetector::findURL(const ElementPtr& window)
{
    if (!window)
        return std::nullopt;
    QQueue<std::pair<ElementPtr, int>> queue;
    queue.enqueue({window, 0});
    int examined = 0;
    while (!queue.isEmpty() && examined < kMaxExamined) {
        const auto [element, depth] = queue.dequeue();
        ++examined;
        if (!element)
            continue;
        if (element->role() == kWebArea)
            return element->url();
        if (depth <= kMaxDepthExpanded) {
            for (const ElementPtr& child : element->children(kMaxChildren).mid(0, kMaxChildren))
                queue.enqueue({child, depth + 1});
        }
    }
    return std::nullopt;
}

AppContext ContextDetector::describe(const std::optional<RunningApp>& app, Accessibility* accessibility)
{
    if (!app)
        return AppContext::defaultContext();
    AppContext context;
    context.bundleID = app->bundleID;
    if (!app->name.isEmpty())
        context.appName = app->name;
    if (!accessibility || !accessibility->isTrusted() || app->pid <= 0)
        return context;

    context.windowTitle = accessibility->focusedWindowTitle(app->pid, kQueryTimeout);
    if (AppCategoryMap::isBrowser(context.bundleID)) {
        if (ElementPtr window = accessibility->focusedWindow(app->pid, kQueryTimeout))
            context.url = findURL(window);
        else
            context.url = accessibility->pageAddress(app->pid, kQueryTimeout);
    }
    return context;
}

Task<AppContext> ContextDetector::capture()
{
    const Platform& platform = Platform::current();
    const std::optional<RunningApp> app =
        platform.workspace ? platform.workspace->frontmostApplication() : std::nullopt;
    if (!app)
        co_return AppContext::defaultContext();
    Accessibility* accessibility = platform.accessibility;
    Task<AppContext> described = inPool([app, accessibility] { return describe(app, accessibility); });
    AppContext context = co_await std::move(described);
    context.category = AppCategoryMap::category(context);
    co_return context;
}
