#include "ui/MarkdownText.h"

#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QVBoxLayout>

namespace MarkdownText {

QList<Line> parse(const QString& source)
{
    QList<Line> lines;
    for (const QString& line : source.split(u'\n')) {
        if (line.startsWith(QLatin1String("## ")) || line.startsWith(QLatin1String("# "))) {
            QString text = line;
            while (!text.isEmpty() && (text.front() == u'#' || text.front() == u' '))
                text.remove(0, 1);
            while (!text.isEmpty() && (text.back() == u'#' || text.back() == u' '))
                text.chop(1);
            lines.append({Line::Kind::heading, false, text});
        } else if (line.startsWith(QLatin1String("- [ ] ")) || line.startsWith(QLatin1String("- [x] "))) {
            lines.append({Line::Kind::checkbox, line.startsWith(QLatin1String("- [x]")), line.mid(6)});
        } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
            lines.append({Line::Kind::bullet, false, line.mid(2)});
        } else if (!line.trimmed().isEmpty()) {
            lines.append({Line::Kind::text, false, line});
        }
    }
    return lines;
}

QString inlineHtml(const QString& markdown)
{
    // Only inline syntax counts: a marker that would open a block (a heading, list, quote, rule
    // or code block) is escaped so it shows as written, and leading spaces are kept as spaces.
    static const QRegularExpression blockStart(QStringLiteral(
        R"(^( *)([#><|]|[*+\-](?=\s|$)|`{3,}|~{3,}|\d+[.)](?=\s|$)|([*\-_])(?:\s*\3){2,}\s*$))"));
    QString text = markdown;
    const QRegularExpressionMatch match = blockStart.match(text);
    if (match.hasMatch())
        text.insert(match.capturedStart(2), u'\\');
    qsizetype lead = 0;
    while (lead < text.size() && text[lead] == u' ')
        ++lead;
    text.replace(0, lead, QString(lead, QChar(0x00A0)));

    QTextDocument document;
    document.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor())
                continue;
            QTextCharFormat format = fragment.charFormat();
            format.setAnchor(false);
            format.setAnchorHref(QString());
            format.clearForeground();
            format.setFontUnderline(false);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    QString html = document.toHtml();
    // Only the body's paragraph: the label supplies the font and colours of the theme.
    const qsizetype bodyStart = html.indexOf(QLatin1String("<body"));
    if (bodyStart >= 0) {
        const qsizetype open = html.indexOf(u'>', bodyStart) + 1;
        const qsizetype close = html.lastIndexOf(QLatin1String("</body>"));
        html = html.mid(open, close - open).trimmed();
    }
    return html;
}

namespace {

QLabel* textLabel(const QString& html, const QString& plain, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAccessibleName(plain);
    return label;
}

QString plainOf(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().trimmed();
}

}  // namespace

QWidget* make(const QString& source, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const Line& line : parse(source)) {
        if (line.kind == Line::Kind::heading) {
            auto* heading = new QLabel(line.text, widget);
            QFont font = Typography::title();
            font.setPointSizeF(font.pointSizeF() * 0.8);
            font.setBold(true);
            heading->setFont(font);
            heading->setContentsMargins(0, 8, 0, 0);
            heading->setWordWrap(true);
            heading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            heading->setAccessibleName(line.text);
            column->addWidget(heading);
            continue;
        }
        if (line.kind == Line::Kind::text) {
            const QString html = inlineHtml(line.text);
            column->addWidget(textLabel(html, plainOf(html), widget));
            continue;
        }
        auto* row = new QWidget(widget);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        const QString html = inlineHtml(line.text);
        const QString plain = plainOf(html);
        auto* marker = new QLabel(row);
        if (line.kind == Line::Kind::bullet) {
            marker->setText(QStringLiteral("•"));
            row->setAccessibleName(plain);
        } else {
            marker->setText(line.checked ? QStringLiteral("☑") : QStringLiteral("☐"));
            Typography::makeSecondary(marker);
            row->setAccessibleName((line.checked ? QStringLiteral("Done: ") : QStringLiteral("To do: ")) + plain);
        }
        marker->setAlignment(Qt::AlignTop);
        marker->setAccessibleName(line.kind == Line::Kind::bullet ? QStringLiteral("Bullet")
                                                                  : (line.checked ? QStringLiteral("Ticked")
                                                                                  : QStringLiteral("Not ticked")));
        layout->addWidget(marker, 0, Qt::AlignTop);
        layout->addWidget(textLabel(html, plain, row), 1);
        column->addWidget(row);
    }
    column->addStretch(1);
    widget->setAccessibleName(QStringLiteral("Notes"));
    return widget;
}

}  // namespace MarkdownText
