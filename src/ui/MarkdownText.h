#pragma once

#include <QList>
#include <QString>

class QWidget;

// Meeting notes as the model writes them, shown line by line: "#"/"##" headings (plain, bold,
// larger), open and ticked checklist items, bullets, and paragraphs with inline Markdown (bold,
// italics, code). Links show as their text and cannot be followed. Blank lines show nothing.
//
// Main thread only for the widget; the parsing is pure.
namespace MarkdownText {

struct Line {
    enum class Kind { heading, checkbox, bullet, text };
    Kind kind = Kind::text;
    bool checked = false;  // checkbox only
    QString text;          // heading: plain text; otherwise Markdown for the inline rendering
    bool operator==(const Line&) const = default;
};

// The lines to show, in order (blank lines left out).
QList<Line> parse(const QString& source);

// The inline rendering of one line as rich text (HTML) without any link.
QString inlineHtml(const QString& markdown);

// A widget showing `source`, selectable as text, named for screen readers.
QWidget* make(const QString& source, QWidget* parent);

}  // namespace MarkdownText
