#pragma once

// Reads and drives another process's windows through AT-SPI, as a screen reader does: find a
// control by its role and accessible name, read its name, text or value, press it, focus it.
// Nothing is cached between calls, so every read sees the screen as it is now.
//
// Blocking calls on the calling thread; the application being read must be another process.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

typedef struct _AtspiAccessible AtspiAccessible;

class ScreenReader {
public:
    // Reads the application with process id `pid`.
    explicit ScreenReader(qint64 pid);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // One control, kept alive while the handle lives.
    class Node {
    public:
        Node() = default;
        explicit Node(AtspiAccessible* accessible);  // takes the reference
        ~Node();
        Node(const Node& other);
        Node& operator=(const Node& other);
        explicit operator bool() const { return m_accessible != nullptr; }
        QString name() const;
        QString role() const;  // AT-SPI role name: "push button", "frame", "progress bar" …
        QString text() const;  // the whole text of a text control
        std::optional<double> value() const;
        bool isShowing() const;
        bool isChecked() const;  // a check box or toggle that is on
        // The first action ("press" for a button); true when it was carried out.
        bool press() const;
        bool focus() const;
        AtspiAccessible* raw() const { return m_accessible; }

    private:
        AtspiAccessible* m_accessible = nullptr;
    };

    // The first showing control whose role is `role` (any when empty) and whose name is `name`,
    // searched depth first through the application's windows; null when there is none.
    Node find(const QString& role, const QString& name) const;
    // Same, by a name that starts with `prefix`.
    Node findPrefix(const QString& role, const QString& prefix) const;
    // Every showing control of `role`, in tree order.
    QList<Node> all(const QString& role) const;
    // The names of the application's showing top-level windows.
    QStringList windowTitles() const;

private:
    Node application() const;
    // The showing controls for which `wanted` holds, in tree order; only the first with `firstOnly`.
    QList<Node> search(const std::function<bool(const Node&)>& wanted, bool firstOnly) const;

    qint64 m_pid;
};
