#include "ScreenReader.h"

#include <atspi/atspi.h>

#include <functional>

namespace {

QString take(gchar* text)
{
    const QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    const bool result = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return result;
}

bool showing(AtspiAccessible* accessible)
{
    return hasState(accessible, ATSPI_STATE_SHOWING);
}

// GTK 4 (4.8, the portal's dialogs) says "showing" of its windows only; their controls on screen
// are "visible".
bool saysShowingOfWindowsOnly(AtspiAccessible* application)
{
    const QString toolkit = take(atspi_accessible_get_toolkit_name(application, nullptr));
    const QString version = take(atspi_accessible_get_toolkit_version(application, nullptr));
    return toolkit.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0 && version.startsWith(QLatin1String("4."));
}

// Walks the subtree under `root` depth first, showing controls only; stops when `visit` says so.
bool walk(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit, bool visibleCounts, int depth = 0)
{
    if (depth > 40)
        return false;
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (!child)
            continue;
        bool stop = false;
        if (showing(child) || (visibleCounts && depth > 0 && hasState(child, ATSPI_STATE_VISIBLE)))
            stop = visit(child) || walk(child, visit, visibleCounts, depth + 1);
        g_object_unref(child);
        if (stop)
            return true;
    }
    return false;
}

}  // namespace

ScreenReader::ScreenReader(qint64 pid) : m_pid(pid)
{
    atspi_init();
}

ScreenReader::~ScreenReader() = default;

ScreenReader::Node::Node(AtspiAccessible* accessible) : m_accessible(accessible) {}

ScreenReader::Node::~Node()
{
    if (m_accessible)
        g_object_unref(m_accessible);
}

ScreenReader::Node::Node(const Node& other) : m_accessible(other.m_accessible)
{
    if (m_accessible)
        g_object_ref(m_accessible);
}

ScreenReader::Node& ScreenReader::Node::operator=(const Node& other)
{
    if (this != &other) {
        if (other.m_accessible)
            g_object_ref(other.m_accessible);
        if (m_accessible)
            g_object_unref(m_accessible);
        m_accessible = other.m_accessible;
    }
    return *this;
}

QString ScreenReader::Node::name() const
{
    return m_accessible ? take(atspi_accessible_get_name(m_accessible, nullptr)) : QString();
}

QString ScreenReader::Node::role() const
{
    return m_accessible ? take(atspi_accessible_get_role_name(m_accessible, nullptr)) : QString();
}

QString ScreenReader::Node::text() const
{
    if (!m_accessible)
        return {};
    AtspiText* text = atspi_accessible_get_text_iface(m_accessible);
    if (!text)
        return {};
    const QString result = take(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return result;
}

std::optional<double> ScreenReader::Node::value() const
{
    if (!m_accessible)
        return std::nullopt;
    AtspiValue* value = atspi_accessible_get_value_iface(m_accessible);
    if (!value)
        return std::nullopt;
    GError* error = nullptr;
    const double result = atspi_value_get_current_value(value, &error);
    g_object_unref(value);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return result;
}

bool ScreenReader::Node::isShowing() const
{
    return m_accessible && showing(m_accessible);
}

bool ScreenReader::Node::press() const
{
    if (!m_accessible)
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(m_accessible);
    if (!action)
        return false;
    GError* error = nullptr;
    const bool done = atspi_action_do_action(action, 0, &error);
    g_object_unref(action);
    if (error)
        g_error_free(error);
    return done;
}

bool ScreenReader::Node::isChecked() const
{
    return m_accessible && hasState(m_accessible, ATSPI_STATE_CHECKED);
}

bool ScreenReader::Node::focus() const
{
    if (!m_accessible)
        return false;
    AtspiComponent* component = atspi_accessible_get_component_iface(m_accessible);
    if (!component)
        return false;
    GError* error = nullptr;
    const bool done = atspi_component_grab_focus(component, &error);
    g_object_unref(component);
    if (error)
        g_error_free(error);
    return done;
}

ScreenReader::Node ScreenReader::application() const
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return Node();
    atspi_accessible_clear_cache(desktop);
    Node found;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (qint64(atspi_accessible_get_process_id(app, nullptr)) == m_pid) {
            atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
            atspi_accessible_clear_cache(app);
            found = Node(app);
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

QList<ScreenReader::Node> ScreenReader::search(const std::function<bool(const Node&)>& wanted, bool firstOnly) const
{
    const Node app = application();
    QList<Node> found;
    if (!app)
        return found;
    const auto visit = [&](AtspiAccessible* accessible) {
        const Node node(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
        if (!wanted(node))
            return false;
        found.append(node);
        return firstOnly;
    };
    walk(app.raw(), visit, saysShowingOfWindowsOnly(app.raw()));
    return found;
}

ScreenReader::Node ScreenReader::find(const QString& role, const QString& name) const
{
    const QList<Node> found = search(
        [&](const Node& node) { return (role.isEmpty() || node.role() == role) && node.name() == name; }, true);
    return found.isEmpty() ? Node() : found.first();
}

ScreenReader::Node ScreenReader::findPrefix(const QString& role, const QString& prefix) const
{
    const QList<Node> found = search(
        [&](const Node& node) { return (role.isEmpty() || node.role() == role) && node.name().startsWith(prefix); }, true);
    return found.isEmpty() ? Node() : found.first();
}

QList<ScreenReader::Node> ScreenReader::all(const QString& role) const
{
    return search([&](const Node& node) { return node.role() == role; }, false);
}

QStringList ScreenReader::windowTitles() const
{
    const Node app = application();
    QStringList titles;
    if (!app)
        return titles;
    const int count = atspi_accessible_get_child_count(app.raw(), nullptr);
    for (int i = 0; i < count; ++i) {
        const Node window(atspi_accessible_get_child_at_index(app.raw(), i, nullptr));
        if (window && window.isShowing())
            titles.append(window.name());
    }
    return titles;
}
