/*
 * Builds the Settings page's widgets and keeps them in step with SettingsModel. The constructor
 * lays out one group box per section, plus the clean-up view, and connects each control's user
 * action (`activated`, `clicked`) to the model operation it stands for. `refresh` repaints every
 * control from the model; it runs once at construction and again on every `changed`. Refresh
 * writes controls only through calls that send no user-action signal, so repainting never writes a
 * setting back. Showing the page makes the model re-read microphones and grants, and the two file
 * dialogs go through the function members `chooseSyncFolder` and `chooseExportFile`.
 */
#include "ui/SettingsPage.h"

#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "cleanup/CleanupSettingsSection.h"
#include "dictation/HotkeyMonitor.h"
#include "speech/SpeechEngine.h"
#include "ui/CleanupSectionView.h"
#include "ui/MyLanguagesDialog.h"
#include "ui/ShortcutRecorderButton.h"
#include "ui/Typography.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Plain-text format keeps a model-supplied sentence from being read as rich text, and word wrap
// lets long explanations fill the form's width.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Typography::caption());
    Typography::makeSecondary(label);
    return label;
}

// Each item shows the option's title and carries its value as item data; every `activated` handler
// reads the value back with `itemData(i)`, so titles can change freely.
QComboBox* picker(const QString& name, const QList<SettingsModel::Option>& options, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setAccessibleName(name);
    for (const SettingsModel::Option& option : options)
        box->addItem(option.title, option.value);
    return box;
}

// Shows `value` without announcing a choice (only the user's choices write settings).
void select(QComboBox* box, const QString& value)
{
    // When `value` is not among the items, `findData` returns -1 and the box then shows no current
    // item rather than a wrong one.
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(box->findData(value));
}

// Rebuilds the items only when the count, a value or a title differs. A refresh with identical
// options therefore leaves the box and its open popup alone. For example, three models where only
// one title changes once its predicted time is known cause a full rebuild. After a rebuild there
// is no current item, so callers follow this with `select`.
void setOptions(QComboBox* box, const QList<SettingsModel::Option>& options)
{
    bool same = box->count() == options.size();
    for (int i = 0; same && i < options.size(); ++i)
        same = box->itemData(i).toString() == options.at(i).value && box->itemText(i) == options.at(i).title;
    if (same)
        return;
    const QSignalBlocker quiet(box);
    box->clear();
    for (const SettingsModel::Option& option : options)
        box->addItem(option.title, option.value);
}

// Zero margins line the holder up with plain form fields, and the trailing stretch packs the
// widgets to the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    layout->addStretch();
    return holder;
}

// Style sheet shared by both "Allowed" labels in the permissions section.
const QString kAllowedStyle = QStringLiteral("color: #1a9a3c;");

}  // namespace

// Collects the application-wide instances. `updates` is passed in because it may be null, and the
// model then reports updates as unavailable.
SettingsPage::Dependencies SettingsPage::Dependencies::shared(UpdateControl* updates)
{
    Dependencies shared;
    shared.settings = &AppSettings::shared();
    shared.monitor = &HotkeyMonitor::shared();
    shared.engine = &SpeechEngine::shared();
    shared.permissions = &Permissions::shared();
    shared.updates = updates;
    shared.cleanup = &CleanupSettings::shared();
    shared.cleanupEngine = &CleanupEngine::shared();
    shared.services = SettingsModel::Services::system();
    return shared;
}

// The model is parented to the page, so it lives exactly as long as the page. The clean-up section
// is created without a parent and given the page as its parent on the next line.
SettingsPage::SettingsPage(const Dependencies& d, QWidget* parent)
    : QScrollArea(parent),
      m_model(new SettingsModel(*d.settings, *d.engine, *d.permissions, d.updates, d.services, this)),
      m_cleanupSection(new CleanupSettingsSection(*d.cleanup, *d.cleanupEngine))
{
    m_cleanupSection->setParent(this);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Settings"));
    // All sections go into this content widget. It becomes the scroll area's widget only at the
    // end, and widget-resizable makes it follow the viewport's width.
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    auto* heading = new QLabel(QStringLiteral("Settings"), m_content);
    heading->setFont(Typography::title());
    column->addWidget(heading);

    // Both dialogs return an empty string when cancelled. `chooseSyncFolderNow` and `exportData`
    // treat that as "do nothing".
    chooseSyncFolder = [this](const QString& current) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose sync folder"), current);
    };
    chooseExportFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export my data"), suggested,
                                            QStringLiteral("JSON (*.json)"));
    };

    // The recorder lambdas capture this reference by reference, which binds them to the
    // AppSettings object itself rather than to this constructor's frame.
    AppSettings& settings = *d.settings;

    // ---- Shortcuts ----
    {
        QGroupBox* box = addSection(QStringLiteral("Shortcuts"));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        // Each button reads and writes its action's shortcut straight through AppSettings rather
        // than through the model. It is kept in `m_recorders` so `refresh` can tell it to repaint.
        // Push to talk is the only one created with `clearing` false.
        auto recorder = [&](HotkeyAction action, const QString& name, bool clearing) {
            auto* button = new ShortcutRecorderButton(
                name, *d.monitor, [&settings, action] { return settings.shortcut(action); },
                [&settings, action](std::optional<Shortcut> shortcut) { settings.setShortcut(action, shortcut); },
                clearing, box);
            m_recorders[action] = button;
            form->addRow(name, button);
        };
        recorder(HotkeyAction::pushToTalk, QStringLiteral("Push to talk"), false);
        form->addRow(caption(
            QStringLiteral("Hold to dictate. Double-tap for hands-free, then tap once to finish. Esc cancels."), box));
        recorder(HotkeyAction::handsFree, QStringLiteral("Hands-free on/off"), true);
        recorder(HotkeyAction::commandMode, QStringLiteral("Command Mode"), true);
        form->addRow(caption(QStringLiteral("Select text, hold the Command Mode shortcut and say what to do (“make this "
                                            "more formal”, “turn into bullet points”, “translate to Spanish”)."),
                             box));
        // `activated` fires only for a user's choice, never for the `select` calls in refresh, so
        // showing a value cannot store it.
        m_noSelection = picker(QStringLiteral("With nothing selected"), SettingsModel::commandNoSelectionOptions(), box);
        form->addRow(QStringLiteral("With nothing selected"), m_noSelection);
        connect(m_noSelection, &QComboBox::activated, this,
                [this](int i) { m_model->setCommandNoSelection(m_noSelection->itemData(i).toString()); });
        recorder(HotkeyAction::pasteLast, QStringLiteral("Paste last dictation"), true);
    }

    // ---- Speech ----
    {
        QGroupBox* box = addSection(QStringLiteral("Speech"));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        m_language = picker(QStringLiteral("Language"), SettingsModel::languageOptions(), box);
        // The separator becomes item 1, after the first entry, and shifts later indexes by one.
        // Handlers and `select` still work because they go by item data, not by position.
        m_language->insertSeparator(1);
        form->addRow(QStringLiteral("Language"), m_language);
        connect(m_language, &QComboBox::activated, this,
                [this](int i) { m_model->setLanguage(m_language->itemData(i).toString()); });

        m_myLanguages = new QLabel(box);
        Typography::makeSecondary(m_myLanguages);
        auto* edit = new QPushButton(QStringLiteral("Edit…"), box);
        edit->setAccessibleName(QStringLiteral("Edit my languages"));
        form->addRow(QStringLiteral("My languages"), row(box, {m_myLanguages, edit}));
        // The sheet runs modally and edits through the same model, so the "My languages" label
        // here updates through `changed` without reading the sheet's result.
        connect(edit, &QPushButton::clicked, this, [this] {
            MyLanguagesDialog sheet(*m_model, this);
            sheet.exec();
        });
        form->addRow(caption(QStringLiteral("Click the language badge on the Flow Bar to switch between these. Choosing "
                                            "the language you speak is more accurate than auto-detect."),
                             box));

        // Only the initial items. Refresh swaps in new titles through `setOptions` when the
        // model's choices change, for instance when a predicted time becomes known.
        m_speechModel = picker(QStringLiteral("Speech model"), m_model->modelChoices(), box);
        form->addRow(QStringLiteral("Speech model"), m_speechModel);
        connect(m_speechModel, &QComboBox::activated, this,
                [this](int i) { m_model->setSpeechModel(m_speechModel->itemData(i).toString()); });
        m_modelCaption = caption(QString(), box);
        form->addRow(m_modelCaption);
        m_download = new QProgressBar(box);
        m_download->setFixedWidth(120);
        // Range 0–1000 gives the fraction per-mille resolution: refresh maps 0.4567 to 456.
        m_download->setRange(0, 1000);
        m_download->setTextVisible(false);
        m_download->setAccessibleName(QStringLiteral("Download progress"));
        m_modelStatus = new QLabel(box);
        m_modelStatus->setAccessibleName(QStringLiteral("Model status"));
        m_retry = new QPushButton(QStringLiteral("Retry"), box);
        form->addRow(QStringLiteral("Model status"), row(box, {m_download, m_modelStatus, m_retry}));
        connect(m_retry, &QPushButton::clicked, this, [this] { m_model->retryModel(); });

        // Placed in the speech section but connected to `setOn` by the shared loop over
        // `m_switches` near the end of the constructor.
        auto* live = new QCheckBox(SettingsModel::label(SettingsModel::Switch::showLiveWords), box);
        m_switches[SettingsModel::Switch::showLiveWords] = live;
        form->addRow(live);
        m_liveWordsNote = caption(QString(), box);
        m_liveWordsNote->setAccessibleName(QStringLiteral("About showing words as you speak"));
        form->addRow(m_liveWordsNote);
    }

    // ---- Clean-up ----
    m_cleanupView = new CleanupSectionView(*d.cleanup, *m_cleanupSection, m_content);
    // Kept in `m_sections` alongside the group boxes, but added to the column directly because the
    // view has its own layout instead of a form made by `addSection`.
    m_sections.append(m_cleanupView);
    column->addWidget(m_cleanupView);

    // ---- Microphone ----
    {
        QGroupBox* box = addSection(QStringLiteral("Microphone"));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        // Starts empty; the first refresh fills it from the microphones the model read, and later
        // refreshes replace them after `appeared` re-reads them.
        m_microphone = picker(QStringLiteral("Input"), {}, box);
        form->addRow(QStringLiteral("Input"), m_microphone);
        connect(m_microphone, &QComboBox::activated, this,
                [this](int i) { m_model->setMicrophone(m_microphone->itemData(i).toString()); });
        auto* duck = new QCheckBox(SettingsModel::label(SettingsModel::Switch::duckAudio), box);
        m_switches[SettingsModel::Switch::duckAudio] = duck;
        form->addRow(duck);
        form->addRow(caption(QStringLiteral("Your computer's built-in mic works well. AirPods and Bluetooth headsets can "
                                            "clip the start of speech."),
                             box));
    }

    // ---- Permissions ----
    {
        QGroupBox* box = addSection(QStringLiteral("Permissions"));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        // Creates both the "Allowed" label and the "Allow…" button for each grant; refresh shows
        // exactly one of them.
        auto permission = [&](const QString& name, QLabel*& allowed, QPushButton*& allow) {
            allowed = new QLabel(QStringLiteral("✓ Allowed"), box);
            allowed->setStyleSheet(kAllowedStyle);
            allowed->setAccessibleName(name + QStringLiteral(": Allowed"));
            allow = new QPushButton(QStringLiteral("Allow…"), box);
            allow->setAccessibleName(QStringLiteral("Allow ") + name);
            form->addRow(name, row(box, {allowed, allow}));
        };
        permission(QStringLiteral("Microphone"), m_micAllowed, m_micAllow);
        permission(QStringLiteral("Accessibility (shortcut + typing)"), m_axAllowed, m_axAllow);
        m_axNote = caption(QString(), box);
        m_axNote->setAccessibleName(QStringLiteral("Accessibility in this Wayland session"));
        form->addRow(m_axNote);
        // Beside the Wayland note, which says what the input group it needs lets every program do.
        auto* readKeyboards = new QCheckBox(SettingsModel::label(SettingsModel::Switch::readKeyboards), box);
        m_switches[SettingsModel::Switch::readKeyboards] = readKeyboards;
        form->addRow(readKeyboards);
        connect(m_micAllow, &QPushButton::clicked, this, [this] { m_model->requestMicrophone(); });
        connect(m_axAllow, &QPushButton::clicked, this, [this] { m_model->requestAccessibility(); });
        auto* guide = new QPushButton(QStringLiteral("Show setup guide again"), box);
        form->addRow(row(box, {guide}));
        connect(guide, &QPushButton::clicked, this, [this] { m_model->showSetupGuide(); });
    }

    // ---- Sync ----
    {
        // A section with a footer already has the footer caption as its only row. Every row below
        // is inserted at `rowCount() - 1` so the footer stays last.
        QGroupBox* box = addSection(
            QStringLiteral("Sync"),
            QStringLiteral("Shares your dictionary, learned corrections, snippets, notes and style settings with every "
                           "computer that uses your sync folder. Audio, microphone, shortcuts and API keys stay on each "
                           "computer."));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        m_syncFolder = new QLabel(box);
        m_syncFolder->setTextFormat(Qt::PlainText);
        m_syncFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_chooseSyncFolder = new QPushButton(QStringLiteral("Choose…"), box);
        m_chooseSyncFolder->setAccessibleName(QStringLiteral("Choose sync folder"));
        form->insertRow(form->rowCount() - 1, QStringLiteral("Sync folder"), row(box, {m_syncFolder, m_chooseSyncFolder}));
        form->insertRow(form->rowCount() - 1,
                        caption(QStringLiteral("A folder that Nextcloud, Syncthing, Dropbox or a shared drive keeps the "
                                               "same on your computers. Tavlo keeps its files in Corvane/Sync inside it."),
                                box));
        connect(m_chooseSyncFolder, &QPushButton::clicked, this, &SettingsPage::chooseSyncFolderNow);
        for (SettingsModel::Switch row : {SettingsModel::Switch::syncEnabled, SettingsModel::Switch::syncHistory}) {
            auto* check = new QCheckBox(SettingsModel::label(row), box);
            m_switches[row] = check;
            form->insertRow(form->rowCount() - 1, check);
        }
        m_syncStatus = new QLabel(box);
        m_syncStatus->setWordWrap(true);
        m_syncStatus->setTextFormat(Qt::PlainText);
        m_syncStatus->setAccessibleName(QStringLiteral("Sync status"));
        Typography::makeSecondary(m_syncStatus);
        m_syncNow = new QPushButton(QStringLiteral("Sync now"), box);
        connect(m_syncNow, &QPushButton::clicked, this, [this] { m_model->syncNow(); });
        form->insertRow(form->rowCount() - 1, QStringLiteral("Status"), row(box, {m_syncStatus, m_syncNow}));
        // A nested form that `showSyncDevices` rebuilds with one name/detail row per computer.
        m_syncDevices = new QWidget(box);
        m_syncDevices->setAccessibleName(QStringLiteral("Computers"));
        auto* devices = new QFormLayout(m_syncDevices);
        devices->setContentsMargins(0, 0, 0, 0);
        m_syncDevices->hide();  // until a sync has seen computers
        form->insertRow(form->rowCount() - 1, m_syncDevices);
    }

    // ---- Data & privacy ----
    {
        QGroupBox* box = addSection(QStringLiteral("Data & privacy"),
                                    QStringLiteral("Everything is stored only on this computer (and in your own sync "
                                                   "folder if you turn on sync). Nothing is ever sent to Tavlo."));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        m_retention = picker(QStringLiteral("Keep dictation history"), SettingsModel::retentionOptions(), box);
        form->insertRow(form->rowCount() - 1, QStringLiteral("Keep dictation history"), m_retention);
        connect(m_retention, &QComboBox::activated, this,
                [this](int i) { m_model->setRetention(m_retention->itemData(i).toString()); });
        auto* keep = new QCheckBox(SettingsModel::label(SettingsModel::Switch::keepAudio), box);
        m_switches[SettingsModel::Switch::keepAudio] = keep;
        form->insertRow(form->rowCount() - 1, keep);
        m_export = new QPushButton(QStringLiteral("Export my data…"), box);
        auto* erase = new QPushButton(QStringLiteral("Delete all history…"), box);
        erase->setStyleSheet(QStringLiteral("color: #c01c28;"));
        form->insertRow(form->rowCount() - 1, row(box, {m_export, erase}));
        connect(m_export, &QPushButton::clicked, this, &SettingsPage::exportData);
        // Cancel is the default button, so Enter or Esc does not delete. Only an actual click on
        // "Delete" reaches `deleteAllHistory`.
        connect(erase, &QPushButton::clicked, this, [this] {
            QMessageBox confirm(QMessageBox::Warning, QStringLiteral("Delete all dictation history and saved audio?"),
                                QStringLiteral("Delete all dictation history and saved audio?"), QMessageBox::NoButton,
                                this);
            QPushButton* remove = confirm.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
            confirm.addButton(QMessageBox::Cancel);
            confirm.setDefaultButton(QMessageBox::Cancel);
            confirm.exec();
            if (confirm.clickedButton() == remove)
                m_model->deleteAllHistory();
        });
    }

    // ---- General ----
    {
        QGroupBox* box = addSection(QStringLiteral("General"));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        for (SettingsModel::Switch row : {SettingsModel::Switch::launchAtLogin, SettingsModel::Switch::showFlowBar,
                                          SettingsModel::Switch::playSounds}) {
            auto* check = new QCheckBox(SettingsModel::label(row), box);
            m_switches[row] = check;
            form->addRow(check);
        }
    }

    // ---- Version & updates ----
    {
        // The footer text comes from the model, so this section also inserts its rows above that
        // caption.
        QGroupBox* box = addSection(QStringLiteral("Version & updates"), SettingsModel::updatesFooter());
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        auto* version = new QLabel(SettingsModel::versionText(), box);
        version->setAccessibleName(QStringLiteral("Tavlo ") + version->text());
        form->insertRow(form->rowCount() - 1, QStringLiteral("Tavlo"), version);
        m_updateTitle = new QLabel(QStringLiteral("Updates"), box);
        m_updateStatus = new QLabel(box);
        m_updateStatus->setWordWrap(true);
        m_updateStatus->setAccessibleName(QStringLiteral("Updates status"));
        Typography::makeSecondary(m_updateStatus);
        m_checkNow = new QPushButton(QStringLiteral("Check now"), box);
        // "&&" shows a literal ampersand in the button text, where a single "&" would mark a
        // mnemonic; the accessible name uses a single one.
        m_install = new QPushButton(QStringLiteral("Install && Relaunch"), box);
        m_install->setAccessibleName(QStringLiteral("Install & Relaunch"));
        // The title label sits in the form's label column so refresh can replace "Updates" with
        // the available update's title.
        form->insertRow(form->rowCount() - 1, m_updateTitle, row(box, {m_updateStatus, m_checkNow, m_install}));
        connect(m_checkNow, &QPushButton::clicked, this, [this] { m_model->checkForUpdates(); });
        connect(m_install, &QPushButton::clicked, this, [this] { m_model->installUpdate(); });
        for (SettingsModel::Switch row : {SettingsModel::Switch::autoCheck, SettingsModel::Switch::autoInstall}) {
            auto* check = new QCheckBox(SettingsModel::label(row), box);
            m_switches[row] = check;
            form->insertRow(form->rowCount() - 1, check);
        }
        form->insertRow(form->rowCount() - 1,
                        caption(QStringLiteral("Tavlo installs a new version once you've stepped away for a couple of "
                                               "minutes, never while you're dictating or recording a meeting."),
                                box));
    }
    // Keeps the sections packed at the top when the page is taller than its content.
    column->addStretch();

    // Wiring is done here for every switch section at once. `clicked` comes only from the user,
    // unlike `setChecked` in refresh, so only user clicks reach `setOn`. The key is copied into
    // `which` so the lambda captures a plain value.
    for (const auto& [row, check] : m_switches) {
        check->setAccessibleName(check->text());
        const SettingsModel::Switch which = row;
        connect(check, &QCheckBox::clicked, this, [this, which](bool on) { m_model->setOn(which, on); });
    }
    // Every button is named by what it shows unless it was given a fuller name above.
    for (QPushButton* button : m_content->findChildren<QPushButton*>()) {
        // Buttons given a fuller name above, such as "Edit my languages", keep it; `findChildren`
        // also reaches buttons inside nested row holders.
        if (button->accessibleName().isEmpty())
            button->setAccessibleName(button->text());
    }

    // Connecting before the first refresh means any later change from another source repaints the
    // page; the explicit call paints the initial state.
    setWidget(m_content);
    connect(m_model, &SettingsModel::changed, this, &SettingsPage::refresh);
    refresh();
}

SettingsPage::~SettingsPage() = default;

// The dialog opens at the current sync folder, or at the home directory while none is chosen. An
// empty result means cancelled and leaves the stored folder unchanged.
void SettingsPage::chooseSyncFolderNow()
{
    const QString current = m_model->syncFolder();
    const QString path = chooseSyncFolder(current.isEmpty() ? QDir::homePath() : current);
    if (!path.isEmpty())
        m_model->setSyncFolder(path);
}

// Compares with the rows last shown so an unchanged device list does not recreate its labels on
// every refresh. `removeRow` deletes the old labels, and the whole block is hidden while the list
// is empty.
void SettingsPage::showSyncDevices(const QList<SettingsModel::DeviceRow>& rows)
{
    if (rows == m_shownDevices)
        return;
    m_shownDevices = rows;
    auto* form = qobject_cast<QFormLayout*>(m_syncDevices->layout());
    while (form->rowCount() > 0)
        form->removeRow(0);
    for (const SettingsModel::DeviceRow& device : rows) {
        auto* detail = new QLabel(device.detail, m_syncDevices);
        detail->setTextFormat(Qt::PlainText);
        detail->setAccessibleName(device.name + QStringLiteral(": ") + device.detail);
        Typography::makeSecondary(detail);
        auto* name = new QLabel(device.name, m_syncDevices);
        name->setTextFormat(Qt::PlainText);
        form->addRow(name, detail);
    }
    m_syncDevices->setVisible(!rows.isEmpty());
}

// Every group box gets a form layout. When there is a footer, its caption becomes the first row,
// which is why callers with a footer insert above the last row instead of appending.
QGroupBox* SettingsPage::addSection(const QString& title, const QString& footer)
{
    // "&" would otherwise underline the next letter as a keyboard mnemonic.
    auto* box = new QGroupBox(QString(title).replace(u'&', QStringLiteral("&&")), m_content);
    box->setAccessibleName(title);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    if (!footer.isEmpty())
        form->addRow(caption(footer, box));
    m_content->layout()->addWidget(box);
    m_sections.append(box);
    return box;
}

// Null for an action that has no recorder button on this page.
ShortcutRecorderButton* SettingsPage::recorder(HotkeyAction action) const
{
    const auto found = m_recorders.find(action);
    return found == m_recorders.end() ? nullptr : found->second;
}

// Null for a switch that this page did not create.
QCheckBox* SettingsPage::switchFor(SettingsModel::Switch row) const
{
    const auto found = m_switches.find(row);
    return found == m_switches.end() ? nullptr : found->second;
}

// Runs each time the page becomes visible, after the base handling, so the microphone list and
// grants are read fresh for every visit.
void SettingsPage::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    m_model->appeared();
}

void SettingsPage::exportData()
{
    // The suggested path is built from the clock's current time, so each export is offered a new
    // dated name.
    const QString path = chooseExportFile(SettingsModel::suggestedExportPath(Env::clock().now()));
    if (path.isEmpty())
        return;
    QString error;
    // The model fills `error` with a sentence, which is appended to the fixed opening of the
    // warning.
    if (!m_model->exportTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("Export my data"),
                             QStringLiteral("Your data could not be exported. ") + error);
}

// Repaints every control from the model. For each picker, `setOptions` runs before `select` so the
// value is looked up among the current items. Order between sections does not matter because each
// reads its own values.
void SettingsPage::refresh()
{
    for (const auto& [action, button] : m_recorders)
        button->refresh();
    select(m_noSelection, m_model->commandNoSelection());

    select(m_language, m_model->language());
    m_myLanguages->setText(m_model->myLanguagesText());
    m_myLanguages->setAccessibleName(QStringLiteral("My languages: ") + m_model->myLanguagesText());
    setOptions(m_speechModel, m_model->modelChoices());
    select(m_speechModel, m_model->speechModelID());
    m_modelCaption->setText(m_model->modelCaption());
    const std::optional<double> fraction = m_model->downloadFraction();
    m_download->setVisible(fraction.has_value());
    // Hidden while there is no fraction; `value_or(0)` keeps the value defined then. The product
    // is truncated toward zero, so 0.9999 shows as 999.
    m_download->setValue(int(fraction.value_or(0) * 1000));
    m_modelStatus->setText(m_model->modelStatus());
    m_retry->setVisible(m_model->canRetryModel());

    setOptions(m_microphone, m_model->microphoneOptions());
    select(m_microphone, m_model->microphoneValue());

    // Exactly one of each label/button pair is visible, depending on whether the grant is held.
    m_micAllowed->setVisible(m_model->microphoneAllowed());
    m_micAllow->setVisible(!m_model->microphoneAllowed());
    m_axAllowed->setVisible(m_model->accessibilityAllowed());
    m_axAllow->setVisible(!m_model->accessibilityAllowed());
    const std::optional<QString> axNote = m_model->accessibilityNote();
    m_axNote->setText(axNote.value_or(QString()));
    m_axNote->setAccessibleDescription(axNote.value_or(QString()));
    m_axNote->setVisible(axNote.has_value());
    // The keyboard switch shows only together with the accessibility note. `at` is used because
    // the constructor always inserts this key.
    m_switches.at(SettingsModel::Switch::readKeyboards)->setVisible(axNote.has_value());
    const std::optional<QString> liveNote = m_model->liveWordsNote();
    m_liveWordsNote->setText(liveNote.value_or(QString()));
    m_liveWordsNote->setAccessibleDescription(liveNote.value_or(QString()));
    m_liveWordsNote->setVisible(liveNote.has_value());

    const QString folder = m_model->syncFolder();
    // An empty folder is shown as "None chosen", and the accessible name repeats whichever text is
    // displayed.
    m_syncFolder->setText(folder.isEmpty() ? QStringLiteral("None chosen") : folder);
    m_syncFolder->setAccessibleName(QStringLiteral("Sync folder: ") + m_syncFolder->text());
    // Choosing a folder is possible only with a sync engine; without one the status explains why.
    m_chooseSyncFolder->setEnabled(m_model->hasSync());
    m_syncStatus->setText(m_model->syncStatus());
    m_syncNow->setEnabled(m_model->canSyncNow());
    showSyncDevices(m_model->syncDevices());

    select(m_retention, m_model->retention());

    const std::optional<QString> update = m_model->availableUpdateTitle();
    // With a known update, its title replaces "Updates" and "Install & Relaunch" takes the place
    // of "Check now". Otherwise the check button shows, enabled only when the model allows a
    // check.
    m_updateTitle->setText(update.value_or(QStringLiteral("Updates")));
    m_updateStatus->setText(m_model->updatesStatus());
    m_checkNow->setVisible(!update);
    m_checkNow->setEnabled(m_model->canCheckForUpdates());
    m_install->setVisible(update.has_value());
    m_install->setEnabled(m_model->canInstallUpdate());

    // Switches are painted last. `setChecked` emits no `clicked`, so this never calls `setOn`.
    for (const auto& [row, check] : m_switches) {
        check->setChecked(m_model->isOn(row));
        check->setEnabled(m_model->isEnabled(row));
    }
}
