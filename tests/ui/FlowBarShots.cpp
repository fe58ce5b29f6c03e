// Pictures of the flow bar in each of its states, for a person to look at: with
// TAVLO_FLOWBAR_SHOTS set to a folder, writes one PNG per state on a dark and on a light
// background (at twice the size, to see the details). Skipped otherwise.

#include "FlowBarRig.h"
#include "TestSupport.h"
#include "ui/FlowBarController.h"
#include "ui/FlowBarView.h"
#include "ui/IdleHandle.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

using flowbar_test::DictationRig;
using Mode = DictationController::Mode;

TEST(FlowBarShots, EachStateOnDarkAndLight)
{
    const QString folder = qEnvironmentVariable("TAVLO_FLOWBAR_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set TAVLO_FLOWBAR_SHOTS to a folder to write the pictures";
    ASSERT_TRUE(QDir().mkpath(folder));

    ScopedTestEnv env;
    DictationRig rig(env.settings, env.scheduler);
    FlowBarController bar(*rig.controller, rig.settings);
    bar.start();
    auto hover = [&] {
        IdleHandle& handle = *bar.view()->idleHandle();
        const QPointF at = FlowBarLayout::idleHandleRect(QSizeF(handle.size()), 0).center();
        QMouseEvent move(QEvent::MouseMove, at, handle.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&handle, &move);
    };
    const struct {
        const char* name;
        std::function<void()> reach;
    } scenes[] = {
        {"idle", [] {}},
        {"idle-hover", hover},
        {"recording", [&] { rig.record(Mode::hold); }},
        {"recording-auto", [&] { rig.settings.setLanguage(QStringLiteral("auto")); rig.record(Mode::hold); }},
        {"hands-free", [&] { rig.record(Mode::handsFree); }},
        {"command", [&] { rig.record(Mode::command); }},
        {"live-words", [&] {
             rig.settings.setShowLiveWords(true);
             rig.record(Mode::hold);
             rig.controller->setLiveText({QStringLiteral("Let's meet on"), QStringLiteral("Thursday at")});
         }},
        {"live-words-scrolled", [&] {
             rig.settings.setShowLiveWords(true);
             rig.record(Mode::handsFree);
             rig.controller->setLiveText(
                 {QStringLiteral("So the plan for next week is to finish the draft on Monday, send it to Anna and "
                                 "Tom for their comments on Tuesday, and then"),
                  QStringLiteral("meet on Thursday to go")});
         }},
        {"live-words-command", [&] {
             rig.settings.setShowLiveWords(true);
             rig.record(Mode::command);
             rig.controller->setLiveText({QStringLiteral("Make this"), QStringLiteral("more formal")});
         }},
        {"processing", [&] { rig.process(); }},
        {"message", [&] { rig.say(QStringLiteral("Didn't catch that — no speech heard")); }},
        {"message-capped", [&] {
             rig.say(QStringLiteral("This status message is far too long to fit in the flow bar, so it is cut "
                                    "at the widest the bar may be and ends with an ellipsis instead of wrapping"));
         }},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        scene.reach();
        rig.setLevel(0.7f);
        env.scheduler.advance(1.013);
        QWidget& panel = *bar.panel();
        for (const auto& [tone, background] : {std::pair{"dark", QColor(0x24, 0x26, 0x2b)},
                                               std::pair{"light", QColor(0xf2, 0xf2, 0xf4)}}) {
            const int margin = 16;
            const QSize size = panel.size() + QSize(2 * margin, 2 * margin);
            // The panel alone first: a widget with a graphics effect is drawn at the wrong place
            // when rendered with an offset.
            QImage bar(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
            bar.setDevicePixelRatio(2);
            bar.fill(Qt::transparent);
            panel.render(&bar, QPoint(), QRegion(), QWidget::DrawChildren);
            QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(background);
            QPainter painter(&image);
            // The panel's outline, to see where it ends.
            painter.setPen(QPen(QColor(128, 128, 128, 90), 0.5, Qt::DashLine));
            painter.drawRect(QRectF(margin - 0.5, margin - 0.5, panel.width() + 1, panel.height() + 1));
            painter.drawImage(QPoint(margin, margin), bar);
            painter.end();
            const QString path = QStringLiteral("%1/%2-%3.png").arg(folder, scene.name, tone);
            EXPECT_TRUE(image.save(path)) << path.toStdString();
        }
        rig.controller->cancel(true);
        rig.endProcessing();
        rig.settings.setLanguage(QStringLiteral("en"));
        rig.settings.setShowLiveWords(false);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar.view()->idleHandle(), &leave);
        env.scheduler.advance(4);
    }
}

}  // namespace
