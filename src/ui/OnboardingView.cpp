#include "ui/OnboardingView.h"

#include "app/AppSettings.h"
#include "dictation/HotkeyAction.h"
#include "ui/AppIcon.h"
#include "ui/OnboardingModel.h"
#include "ui/OnboardingStepMarker.h"
#include "ui/RelaunchHint.h"
#include "ui/ShortcutRecorderButton.h"
#include "ui/Typography.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 28;
constexpr int kSpacing = 18;
constexpr int kFailureWidth = 180;
constexpr int kProgressWidth = 160;
// Room for the window's title bar where the window manager has not said yet how tall it is.
constexpr int kTitleBarAllowance = 48;

QFont headline()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::Bold);
    return font;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// `text` cut to at most two lines of `width`, the second ending in "…" when it had to be cut.
QString twoLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int end = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        end = line.textStart() + line.textLength();
        if (i == 0 || end >= text.size())
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        else
            lines.append(QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
    }
    layout.endLayout();
    return lines.join(u'\n');
}

}  // namespace

OnboardingView::OnboardingView(OnboardingModel& model, AppSettings& settings, HotkeyMonitor& monitor,
                               std::function<void()> onDone, QWidget* parent)
    : QDialog(parent), m_model(model), m_settings(settings), m_onDone(std::move(onDone))
{
    setWindowTitle(QStringLiteral("Welcome to Tavlo"));
    setAccessibleName(QStringLiteral("Welcome to Tavlo"));
    setWindowIcon(AppIcon::icon());

    // The steps scroll where the screen is too short for them all; the footer stays in view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAccessibleName(QStringLiteral("Setup steps"));
    m_content = new QWidget;
    auto* root = new QVBoxLayout(m_content);
    root->setContentsMargins(kPadding, kPadding, kPadding, 0);
    root->setSpacing(kSpacing);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon::icon().pixmap(QSize(56, 56), devicePixelRatioF()));
    icon->setFixedSize(56, 56);
    icon->setAccessibleName(QStringLiteral("Tavlo"));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Welcome to Tavlo"), this);
    title->setFont(Typography::title(QFont::Bold));
    heading->addWidget(title);
    auto* tagline = wrappingLabel(
        QStringLiteral("Hold a key, speak, let go — your words appear wherever you're typing."), this);
    Typography::makeSecondary(tagline);
    heading->addWidget(tagline);
    header->addLayout(heading, 1);
    root->addLayout(header);

    buildStepRows(root, monitor);

    // Try-it box.
    auto* tryStack = new QVBoxLayout;
    tryStack->setSpacing(6);
    auto* tryTitle = new QLabel(QStringLiteral("Try it here"), this);
    tryTitle->setFont(headline());
    tryStack->addWidget(tryTitle);
    m_tryBox = new QPlainTextEdit(this);
    m_tryBox->setFixedHeight(70);
    m_tryBox->document()->setDocumentMargin(8);
    m_tryBox->setTabChangesFocus(true);
    m_tryBox->setAccessibleName(QStringLiteral("Try it here"));
    tryTitle->setBuddy(m_tryBox);
    tryStack->addWidget(m_tryBox);
    m_tryCaption = wrappingLabel(QString(), this);
    m_tryCaption->setFont(Typography::caption());
    Typography::makeSecondary(m_tryCaption);
    tryStack->addWidget(m_tryCaption);
    root->addLayout(tryStack);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);

    // Footer.
    m_footerBar = new QWidget(this);
    auto* footer = new QHBoxLayout(m_footerBar);
    footer->setContentsMargins(kPadding, kSpacing, kPadding, kPadding);
    footer->addStretch(1);
    m_footer = new QPushButton(this);
    m_footer->setDefault(true);
    m_footer->setMinimumSize(110, 32);
    connect(m_footer, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    footer->addWidget(m_footer);
    outer->addWidget(m_footerBar);

    connect(&m_model, &OnboardingModel::changed, this, &OnboardingView::refresh);
    refresh();
}

OnboardingView::~OnboardingView() = default;

void OnboardingView::buildStepRows(QVBoxLayout* layout, HotkeyMonitor& monitor)
{
    const QList<OnboardingModel::Step> steps = m_model.steps();
    for (const OnboardingModel::Step& step : steps) {
        m_rows.append(StepRow{});
        StepRow* row = &m_rows.last();
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        row->marker = new OnboardingStepMarker(step.number, this);
        line->addWidget(row->marker, 0, Qt::AlignVCenter);
        // Kept together and centred beside a taller control.
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        text->addStretch(1);
        row->title = new QLabel(step.title, this);
        row->title->setFont(headline());
        text->addWidget(row->title);
        row->detail = wrappingLabel(step.detail, this);
        row->detail->setFont(Typography::callout());
        Typography::makeSecondary(row->detail);
        text->addWidget(row->detail);
        line->addLayout(text, 1);

        row->accessory = new QWidget(this);
        auto* accessory = new QVBoxLayout(row->accessory);
        accessory->setContentsMargins(0, 0, 0, 0);
        accessory->setSpacing(4);
        line->addWidget(row->accessory, 0, Qt::AlignVCenter);
        layout->addLayout(line);

        switch (step.kind) {
        case OnboardingModel::Kind::microphone:
            m_microphoneButton = new QPushButton(QStringLiteral("Allow Microphone"), row->accessory);
            m_microphoneButton->setAccessibleName(QStringLiteral("Allow Microphone"));
            connect(m_microphoneButton, &QPushButton::clicked, this, [this] { m_model.allowMicrophone(); });
            accessory->addWidget(m_microphoneButton);
            break;
        case OnboardingModel::Kind::accessibility: {
            m_accessibilityButton = new QPushButton(QStringLiteral("Open Settings"), row->accessory);
            m_accessibilityButton->setAccessibleName(QStringLiteral("Open Settings"));
            connect(m_accessibilityButton, &QPushButton::clicked, this, [this] { m_model.openAccessibilitySettings(); });
            accessory->addWidget(m_accessibilityButton);
            m_relaunchHint = new RelaunchHint([this] { m_model.relaunch(); }, this);
            auto* indented = new QHBoxLayout;
            indented->setContentsMargins(40, 0, 0, 0);
            indented->addWidget(m_relaunchHint);
            layout->addLayout(indented);
            break;
        }
        case OnboardingModel::Kind::languageModel:
            m_detectButton = new QPushButton(row->accessory);
            connect(m_detectButton, &QPushButton::clicked, this, [this] { m_model.detect(); });
            accessory->addWidget(m_detectButton);
            m_detectNote = wrappingLabel(QString(), this);
            m_detectNote->setFont(Typography::caption());
            text->addWidget(m_detectNote);
            break;
        case OnboardingModel::Kind::shortcut:
            m_recorder = new ShortcutRecorderButton(
                QStringLiteral("Push-to-talk shortcut"), monitor,
                [this] { return m_settings.shortcut(HotkeyAction::pushToTalk); },
                [this](std::optional<Shortcut> shortcut) { m_settings.setShortcut(HotkeyAction::pushToTalk, shortcut); },
                false, row->accessory);
            accessory->addWidget(m_recorder);
            break;
        case OnboardingModel::Kind::speechModel:
            m_modelSpeed = wrappingLabel(QString(), this);
            m_modelSpeed->setFont(Typography::caption());
            Typography::makeSecondary(m_modelSpeed);
            text->addWidget(m_modelSpeed);
            // Another model than the one chosen for this computer, with each one's time.
            m_modelChooser = new QComboBox(this);
            m_modelChooser->setAccessibleName(QStringLiteral("Speech model"));
            // The labels are long ("Parakeet v3 — 25 languages — 740 MB, about 0.4 s"): the box
            // takes the column's width, and its list opens as wide as they are.
            m_modelChooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            m_modelChooser->setMinimumContentsLength(24);
            m_modelChooser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            connect(m_modelChooser, &QComboBox::activated, this,
                    [this](int i) { m_model.chooseModel(m_modelChooser->itemData(i).toString()); });
            {
                // Under the row, as wide as the steps' texts and the controls beside them: beside a
                // download's progress the text column leaves the box too little room for a label.
                auto* below = new QHBoxLayout;
                below->setContentsMargins(40, 0, 0, 0);
                below->addWidget(m_modelChooser);
                layout->addLayout(below);
            }
            // One of these shows, by the engine's state.
            m_modelButton = new QPushButton(row->accessory);
            connect(m_modelButton, &QPushButton::clicked, this, [this] { m_model.prepareModel(); });
            accessory->addWidget(m_modelButton, 0, Qt::AlignRight);
            m_modelFailure = new QLabel(row->accessory);
            m_modelFailure->setFont(Typography::caption());
            m_modelFailure->setFixedWidth(kFailureWidth);
            m_modelFailure->setAlignment(Qt::AlignRight | Qt::AlignTop);
            {
                QPalette palette = m_modelFailure->palette();
                palette.setColor(QPalette::WindowText, QColor(0xD7, 0x30, 0x27));
                m_modelFailure->setPalette(palette);
            }
            accessory->addWidget(m_modelFailure, 0, Qt::AlignRight);
            m_modelProgress = new QProgressBar(row->accessory);
            m_modelProgress->setRange(0, 1000);
            m_modelProgress->setTextVisible(false);
            m_modelProgress->setFixedWidth(kProgressWidth);
            m_modelProgress->setAccessibleName(QStringLiteral("Speech model download"));
            accessory->addWidget(m_modelProgress);
            m_modelPreparing = new QWidget(row->accessory);
            {
                auto* preparing = new QHBoxLayout(m_modelPreparing);
                preparing->setContentsMargins(0, 0, 0, 0);
                preparing->setSpacing(6);
                auto* busy = new QProgressBar(m_modelPreparing);
                busy->setRange(0, 0);
                busy->setTextVisible(false);
                busy->setFixedSize(36, 8);
                busy->setAccessibleName(QStringLiteral("Preparing the speech model"));
                preparing->addWidget(busy);
                auto* label = new QLabel(QStringLiteral("Preparing…"), m_modelPreparing);
                Typography::makeSecondary(label);
                preparing->addWidget(label);
            }
            accessory->addWidget(m_modelPreparing);
            break;
        }
        text->addStretch(1);
    }
}

void OnboardingView::refresh()
{
    const QList<OnboardingModel::Step> steps = m_model.steps();
    for (qsizetype i = 0; i < steps.size() && i < m_rows.size(); ++i) {
        const OnboardingModel::Step& step = steps[i];
        StepRow* row = &m_rows[i];
        row->marker->setState(step.title, step.done);
        row->title->setText(step.title);
        row->detail->setText(step.detail);
        row->accessory->setVisible(step.accessory != OnboardingModel::Accessory::none);
    }

    using Accessory = OnboardingModel::Accessory;
    Accessory modelAccessory = Accessory::none;
    for (const OnboardingModel::Step& step : steps) {
        if (step.kind == OnboardingModel::Kind::speechModel)
            modelAccessory = step.accessory;
    }
    const bool button = modelAccessory == Accessory::downloadModel || modelAccessory == Accessory::retryModel;
    m_modelButton->setVisible(button);
    const QString modelTitle = modelAccessory == Accessory::retryModel ? QStringLiteral("Retry") : QStringLiteral("Download");
    m_modelButton->setText(modelTitle);
    m_modelButton->setAccessibleName(modelTitle);
    m_modelFailure->setVisible(modelAccessory == Accessory::retryModel);
    if (modelAccessory == Accessory::retryModel) {
        const QString failure = m_model.modelFailure();
        m_modelFailure->setText(twoLines(failure, m_modelFailure->font(), kFailureWidth));
        m_modelFailure->setToolTip(failure);
        m_modelFailure->setAccessibleName(failure);
    }
    m_modelProgress->setVisible(modelAccessory == Accessory::downloadProgress);
    {
        // Until the first bytes arrive the bar moves on its own: an empty bar reads as a text field.
        const double fraction = m_model.downloadFraction();
        m_modelProgress->setRange(0, fraction > 0 ? 1000 : 0);
        m_modelProgress->setValue(int(fraction * 1000));
    }
    m_modelPreparing->setVisible(modelAccessory == Accessory::preparingModel);
    const std::optional<QString> speed = m_model.modelSpeed();
    m_modelSpeed->setVisible(speed.has_value());
    m_modelSpeed->setText(speed.value_or(QString()));
    m_modelSpeed->setAccessibleName(speed.value_or(QString()));
    const QList<OnboardingModel::ModelChoice> choices = m_model.modelChoices();
    bool same = m_modelChooser->count() == choices.size();
    for (qsizetype i = 0; same && i < choices.size(); ++i)
        same = m_modelChooser->itemData(int(i)).toString() == choices[i].id && m_modelChooser->itemText(int(i)) == choices[i].title;
    if (!same) {
        const QSignalBlocker quiet(m_modelChooser);
        m_modelChooser->clear();
        for (const OnboardingModel::ModelChoice& choice : choices)
            m_modelChooser->addItem(choice.title, choice.id);
        m_modelChooser->view()->setMinimumWidth(m_modelChooser->view()->sizeHintForColumn(0) + 24);
    }
    {
        const QSignalBlocker quiet(m_modelChooser);
        m_modelChooser->setCurrentIndex(m_modelChooser->findData(m_model.speechModelID()));
    }
    m_modelChooser->setVisible(!choices.isEmpty());

    m_relaunchHint->setVisible(m_model.showsRelaunchHint());

    m_detectButton->setText(m_model.detectButtonTitle());
    m_detectButton->setAccessibleName(m_model.detectButtonTitle());
    m_detectButton->setEnabled(!m_model.isDetecting());
    const std::optional<QString> note = m_model.detectNote();
    m_detectNote->setVisible(note.has_value());
    m_detectNote->setText(note.value_or(QString()));

    m_recorder->refresh();

    m_tryCaption->setText(m_model.tryCaption());
    m_footer->setText(m_model.footerTitle());
    m_footer->setAccessibleName(m_model.footerTitle());

    fitHeight();
}

void OnboardingView::fitHeight()
{
    // Wrapped labels make the height depend on the width, which a fixed-size layout does not
    // ask for; the width is fixed, so the height is measured at it.
    QLayout* steps = m_content->layout();
    steps->activate();
    const int content = steps->hasHeightForWidth() ? steps->totalHeightForWidth(kWidth) : steps->totalSizeHint().height();
    m_footerBar->layout()->activate();
    const int footer = m_footerBar->layout()->totalSizeHint().height();
    // A screen too short for the whole guide (800 pixels, with the model chooser and a long
    // accessibility step) keeps the window on it: the steps scroll instead.
    int room = content + footer;
    if (const QScreen* shown = screen()) {
        const int titleBar = isVisible() && frameGeometry().height() > height() ? frameGeometry().height() - height()
                                                                                  : kTitleBarAllowance;
        room = shown->availableGeometry().height() - titleBar;
    }
    const bool scrolls = content + footer > room;
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int scrollBar = scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(kWidth + scrollBar, scrolls ? room : content + footer);
}
