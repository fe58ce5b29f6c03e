#include "ui/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace {

class ScrollAreaInterface final : public QAccessibleWidget {
public:
    explicit ScrollAreaInterface(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QWidgetList shown = parts();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        QObject* object = child ? child->object() : nullptr;
        return object && object->isWidgetType() ? int(parts().indexOf(static_cast<QWidget*>(object))) : -1;
    }

private:
    // Read afresh at every question: the scroll bars come and go with the content's size.
    QWidgetList parts() const
    {
        auto* area = qobject_cast<QAbstractScrollArea*>(object());
        QWidgetList shown;
        if (!area)
            return shown;
        if (QWidget* viewport = area->viewport())
            shown.append(viewport);
        // A scroll bar sits in a container of its own, which is what Qt lists.
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget())
                shown.append(bar->parentWidget());
        }
        if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible())
            shown.append(corner);
        return shown;
    }
};

// Qt asks with each class name of the object, the most derived first: a text edit or a list,
// which derive from QAbstractScrollArea too, has been answered by Qt's own before this is asked.
QAccessibleInterface* scrollAreaFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaInterface(area) : nullptr;
}

}  // namespace

namespace ScrollAreaAccessible {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(scrollAreaFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace ScrollAreaAccessible
