/*
 * Shows the size, free memory and largest free block of three heaps in a grid of labels, and
 * builds a separate About box with links to local documents. Refresh fills one record from the
 * current debugger, FormatHeap turns each heap into three texts, and ShowHeap puts them into the
 * labels. The check box and Update lead to the same Refresh, but only while the window is visible;
 * ShowWindow refreshes in any case.
 */
#include "debugwindows/FreeMemoryDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "DbgLib/ProgramInterfaces.h"
#include "guikit/Icons.h"

namespace debugwindows {

namespace {

// The width is a minimum, so longer numbers keep all their digits: 10 gives "&H0A" with two
// digits, 300 gives "&H012C" with four.
QString Number(uint32_t value, bool hexadecimal, bool fourDigits) {
    if (!hexadecimal) return QString::number(value);
    return QStringLiteral("&H") + QString::number(value, 16).toUpper().rightJustified(fourDigits ? 4 : 2, QLatin1Char('0'));
}

}  // namespace

// The two failure texts go into the middle row, with empty texts above and below, so that figures
// from an earlier refresh do not remain beside them. For a status outside the three cases
// `changed` stays false, and ShowHeap then leaves the labels alone.
HeapTexts FormatHeap(const dbg::HeapUsage& heap, bool hexadecimal) {
    HeapTexts t;
    switch (heap.status) {
    case dbg::HeapUsage::BrokenChain:
        t = {true, {}, QStringLiteral("*** BAD HEAP ***"), {}};
        break;
    case dbg::HeapUsage::Unavailable:
        t = {true, {}, QStringLiteral("Unavailable"), {}};
        break;
    case dbg::HeapUsage::Valid: {
        // The heap size alone chooses two or four hexadecimal digits for the whole column.
        const bool four = heap.size > 255;
        t = {true, Number(heap.size, hexadecimal, four), Number(heap.free, hexadecimal, four),
             Number(heap.largest, hexadecimal, four)};
        break;
    }
    default:
        break;
    }
    return t;
}

FreeMemoryDialog::FreeMemoryDialog(WindowContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("FreeMemoryDialog"));
    setWindowTitle(tr("Free Memory"));
    resize(354, 92);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    gridLayout_ = new QGridLayout(this);
    gridLayout_->setObjectName(QStringLiteral("gridLayout"));
    hexCheckBox_ = new QCheckBox(tr("Hexadecimal"), this);
    hexCheckBox_->setObjectName(QStringLiteral("HexCheckBox"));
    gridLayout_->addWidget(hexCheckBox_, 0, 0);
    const char* const titles[] = {"<b>RAM Heap</b>", "<b>EEPROM Heap</b>", "<b>Application Heap</b>"};
    const char* const titleNames[] = {"RamHeapLabel", "EepromHeapLabel", "ApplicationHeapLabel"};
    const char* const rows[] = {"Heap Size", "Free Memory", "Largest Free Block"};
    const char* const prefixes[] = {"Ram", "Eeprom", "Application"};
    const char* const suffixes[] = {"HeapSize", "FreeMemory", "LargestBlock"};
    for (int r = 0; r < 3; ++r) {
        auto* label = new QLabel(tr(rows[r]), this);
        label->setObjectName(QStringLiteral("label_%1").arg(9 + r));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gridLayout_->addWidget(label, r + 1, 0);
    }
    for (int c = 0; c < 3; ++c) {
        // Grid column 0 holds the row captions and row 0 the titles, so both indexes move up by
        // one in the grid. The arrays stay zero-based with the column first, which is the order
        // that Value() and ColumnTitle() rely on.
        titles_[size_t(c)] = new QLabel(tr(titles[c]), this);
        titles_[size_t(c)]->setObjectName(QString::fromLatin1(titleNames[c]));
        titles_[size_t(c)]->setAlignment(Qt::AlignCenter);
        gridLayout_->addWidget(titles_[size_t(c)], 0, c + 1);
        for (int r = 0; r < 3; ++r) {
            auto* value = new QLabel(QStringLiteral("00000"), this);
            value->setObjectName(QString::fromLatin1(prefixes[c]) + QString::fromLatin1(suffixes[r]));
            value->setAlignment(Qt::AlignCenter);
            gridLayout_->addWidget(value, r + 1, c + 1);
            values_[size_t(c)][size_t(r)] = value;
        }
    }
    // Connected to the state rather than to a click, so SetHexadecimal also redraws a visible
    // window when it changes the box.
    connect(hexCheckBox_, &QCheckBox::stateChanged, this, &FreeMemoryDialog::HexadecimalClick);
}

void FreeMemoryDialog::Update() {
    if (isVisible()) Refresh();
}

void FreeMemoryDialog::HexadecimalClick() { Update(); }

bool FreeMemoryDialog::IsHexadecimal() const { return hexCheckBox_->isChecked(); }

void FreeMemoryDialog::SetHexadecimal(bool on) { hexCheckBox_->setChecked(on); }

void FreeMemoryDialog::ShowWindow() {
    // Must be a direct Refresh: Update would do nothing here while the window is still hidden.
    Refresh();
    show();
}

void FreeMemoryDialog::ShowHeap(int column, const dbg::HeapUsage& heap) {
    // The number base is read from the check box at each call, so a change of base needs a new
    // Refresh to reach the labels.
    const HeapTexts t = FormatHeap(heap, IsHexadecimal());
    if (!t.changed) return;
    Value(1, column)->setText(t.size);
    Value(2, column)->setText(t.free);
    Value(3, column)->setText(t.largest);
}

void FreeMemoryDialog::Refresh() {
    dbg::FreeMemoryRecord record;
    // Preset for the case that there is no current machine: nothing fills the record then, and all
    // three columns read "Unavailable".
    record.ram.status = record.eeprom.status = record.application.status = dbg::HeapUsage::Unavailable;
    // The heaps are walked in one state of the program's memory, while its thread may run.
    if (dbg::VQBasicDebugger* machine = context_.data.CurrentMachine())
        context_.handler.ReadProgramMemory([&] { machine->FreeMemoryInfo(record); });
    ShowHeap(1, record.ram);
    ShowHeap(2, record.eeprom);
    // Only the application column can disappear. Its title and values are set visible again on
    // each refresh, so the column returns when a later program has such a heap.
    const bool noApplicationHeap = record.application.status == dbg::HeapUsage::NoHeap;
    ColumnTitle(3)->setVisible(!noApplicationHeap);
    for (int r = 1; r <= 3; ++r) Value(r, 3)->setVisible(!noApplicationHeap);
    if (!noApplicationHeap) ShowHeap(3, record.application);
}

void FreeMemoryDialog::closeEvent(QCloseEvent* event) {
    // Closing the window by its own frame must also clear the menu's check mark; the action is
    // null until SetViewAction has been called.
    if (viewAction_) viewAction_->setChecked(false);
    QDialog::closeEvent(event);
}

// The macro has to be a string literal supplied by the build, because QStringLiteral does not
// accept a run-time string.
QString DocumentsFolder() { return QStringLiteral(VQ_DOCUMENTS_DIR); }

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDialog"));
    resize(376, 271);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    setWindowTitle(tr("About tovanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("BannerImage"));
    banner->setPixmap(guikit::KitIcon(QStringLiteral("card")).pixmap(64, 64));
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);
    layout->addStretch();
    // Captures by reference, which holds only because it is called within this constructor. The
    // dialog is the parent of each label and deletes it.
    auto centred = [&](const char* name, const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::RichText);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        return label;
    };
    programName_ = centred("ProgramNameLabel", tr("<font size=\"4\"><b>Velmora Terminal Debugger</b>"));
    version_ = centred("VersionNumberLabel", tr("<font size=\"4\"><b>Version x.xx</b>"));
    centred("CopyrightLabel", tr("<font size=\"4\">Copyright &copy; the Selvandor kit team</font>"));
    auto* links = new QHBoxLayout();
    links->setObjectName(QStringLiteral("horizontalLayout"));
    auto link = [&](const char* name, const QString& file, const QString& text) {
        // A file URL built from the documents folder; the label opens it in the desktop's own
        // handler, and the tool tip shows the target.
        const QString url = QUrl::fromLocalFile(QDir(DocumentsFolder()).filePath(file)).toString();
        auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url, text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
        label->setToolTip(url);
        return label;
    };
    statusLink_ = link("StatusLink", QStringLiteral("status.md"), tr("What the kit does"));
    notesLink_ = link("NotesLink", QStringLiteral("developer-notes.md"), tr("Developer notes"));
    links->addStretch();
    links->addWidget(statusLink_);
    links->addStretch();
    links->addWidget(notesLink_);
    links->addStretch();
    layout->addLayout(links);
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The label stays in rich-text format, so markup in the text takes effect and a literal "<" or "&"
// must be escaped. The text replaces the constructor's markup too, including its font size and
// bold. The same holds for SetVersion.
void AboutDialog::SetProgramName(const QString& text) { programName_->setText(text); }

void AboutDialog::SetVersion(const QString& text) { version_->setText(text); }

}  // namespace debugwindows
