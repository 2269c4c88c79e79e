/*
 * Builds a dialog for three stored settings and moves them between SvDevEnvironment and the
 * controls. The constructor lays out the controls and fills the reader list; Exec then loads the
 * values, runs the dialog and, if it is accepted, compares the controls with what it read to
 * decide on the writes. A number read as -1 counts as not stored, and a default is shown in its
 * place. The values read are kept in members for that comparison.
 */
#include "projectwidgets/RegistryDialog.h"

#include "guikit/UserPrompt.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/StringListEditWidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace projectwidgets {

using projects::SvDevEnvironment;

namespace {

// Shown when no zoom is stored; Exec also compares against it, so that an untouched default is not
// written.
constexpr int kDefaultZoom = 8;

// The shared minimum width lets the fields of the three rows start in about the same column, and
// right alignment puts each name next to its field.
QLabel* NameLabel(QWidget* parent, const char* objectName, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setMinimumSize(50, 16);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A description in its own row, indented to stand under the field it describes.
QHBoxLayout* DescriptionRow(QWidget* parent, const char* objectName, const QString& text)
{
    auto* row = new QHBoxLayout;
    row->addItem(new QSpacerItem(56, 16, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    row->addWidget(label, 1);
    return row;
}

// The gaps can grow vertically, so extra dialog height goes between the groups.
QSpacerItem* GroupGap()
{
    return new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

}  // namespace

RegistryDialog::RegistryDialog(QWidget* parent)
    : QDialog(parent), comboBoxVQPORT_(new QComboBox(this)),
      stringListVQINC_(new StringListEditWidget(this)),
      resetVQINCButton_(new QPushButton(tr("Reset"), this)), spinBoxVQZOOM_(new QSpinBox(this)),
      buttonBox_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                     Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("RegistryDialog"));
    setWindowTitle(tr("Registry Variables"));
    // Removes the "?" button that some platforms put in a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    comboBoxVQPORT_->setObjectName(QStringLiteral("ComboBoxVQPORT"));
    stringListVQINC_->setObjectName(QStringLiteral("StringListVQINC"));
    stringListVQINC_->setMinimumSize(100, 20);
    resetVQINCButton_->setObjectName(QStringLiteral("ResetVQINCButton"));
    spinBoxVQZOOM_->setObjectName(QStringLiteral("SpinBoxVQZOOM"));
    // The spin box clamps what it is given: a stored 60 is shown as 48, which then differs from
    // the value read, so OK writes 48.
    spinBoxVQZOOM_->setRange(2, 48);
    spinBoxVQZOOM_->setValue(kDefaultZoom);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(NameLabel(this, "label", QStringLiteral("VQPORT")));
    portRow->addWidget(comboBoxVQPORT_);
    portRow->addStretch(1);
    layout->addLayout(portRow);
    layout->addLayout(DescriptionRow(
        this, "label_6", tr("The initial value of the ComPort variable in Terminal programs")));
    layout->addItem(GroupGap());

    auto* includeRow = new QHBoxLayout;
    includeRow->addWidget(NameLabel(this, "label_2", QStringLiteral("VQINC")));
    includeRow->addWidget(stringListVQINC_, 1);
    layout->addLayout(includeRow);
    layout->addLayout(DescriptionRow(
        this, "label_5", tr("The directories searched by the Drevlin compiler for included files")));
    auto* resetRow = new QHBoxLayout;
    resetRow->addItem(new QSpacerItem(56, 16, QSizePolicy::Fixed, QSizePolicy::Minimum));
    resetRow->addWidget(resetVQINCButton_);
    auto* resetLabel = new QLabel(tr("Reset VQINC to default value"), this);
    resetLabel->setObjectName(QStringLiteral("label_7"));
    resetRow->addWidget(resetLabel, 1);
    layout->addLayout(resetRow);
    layout->addItem(GroupGap());

    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(NameLabel(this, "label_3", QStringLiteral("VQZOOM")));
    zoomRow->addWidget(spinBoxVQZOOM_);
    zoomRow->addStretch(1);
    layout->addLayout(zoomRow);
    layout->addLayout(DescriptionRow(
        this, "label_4", tr("The default text size in all programs. Initially, text size is 8pt.")));
    layout->addItem(GroupGap());
    layout->addWidget(buttonBox_);

    // Tab goes from the buttons to the reader box and from there to the zoom box.
    setTabOrder(buttonBox_, comboBoxVQPORT_);
    setTabOrder(comboBoxVQPORT_, spinBoxVQZOOM_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Exec turns a row back into a reader by its index, so the entries must stand in the order of
    // AllReaders.
    for (const projects::ReaderInfo& reader : SvDevEnvironment::AllReaders())
        comboBoxVQPORT_->addItem(reader.Text());
    connect(resetVQINCButton_, &QPushButton::clicked, this, &RegistryDialog::ResetVQINC);
    resize(415, 246);
}

void RegistryDialog::Exec()
{
    const projects::ReaderList readers = SvDevEnvironment::AllReaders();
    portRead_ = SvDevEnvironment::GetVQPORT();
    // These defaults apply when no port is stored or the stored one matches no reader: the first
    // entry is shown and the number 1 serves as the value to compare with.
    int shownIndex = 0;
    int shownNumber = 1;
    if (portRead_ != -1) {
        for (int i = 0; i < readers.size(); ++i) {
            if (readers[i].Number() == portRead_) {
                shownIndex = i;
                shownNumber = portRead_;
                break;
            }
        }
    }
    comboBoxVQPORT_->setCurrentIndex(shownIndex);

    // The raw text is kept beside the list made from it, so that OK can compare text with text.
    includeRead_ = SvDevEnvironment::GetVQINC();
    stringListVQINC_->SetStringList(includeRead_);

    zoomRead_ = SvDevEnvironment::GetVQZOOM();
    spinBoxVQZOOM_->setValue(zoomRead_ == -1 ? kDefaultZoom : zoomRead_);

    // Leaving the dialog without OK returns before any write, and the next Exec overwrites
    // whatever was left in the controls.
    if (guikit::Prompt().RunDialog(*this) != QDialog::Accepted) return;

    const int index = comboBoxVQPORT_->currentIndex();
    // An empty reader box has the index -1, and VQPORT is then left alone.
    if (index >= 0 && index < readers.size()) {
        // With nothing stored, accepting an entry numbered 1 writes nothing, so the default does
        // not become a stored value; choosing number 5 writes 5.
        const int port = readers[index].Number();
        // A stored value that names no known reader is replaced by the shown entry's number.
        if (port != shownNumber || portRead_ != -1) SvDevEnvironment::SetVQPORT(port);
    }
    const QString include = stringListVQINC_->String();
    if (include != includeRead_) SvDevEnvironment::SetVQINC(include);
    const int zoom = spinBoxVQZOOM_->value();
    // With nothing stored, leaving the box at 8 writes nothing and changing it to 10 writes 10.
    // With 10 stored, going back to 8 does write 8, because the second test applies only to a
    // missing value.
    if (zoom != zoomRead_ && !(zoomRead_ == -1 && zoom == kDefaultZoom))
        SvDevEnvironment::SetVQZOOM(zoom);
}

// For an install folder /kit the list becomes /kit/inc, /kit/lib, /kit/lib/curves and
// /kit/inc/ATRs, in that order. Passing a QStringList selects the overload that takes the items as
// they are, without splitting at the separator. The changed field is then compared on OK like a
// typed one.
void RegistryDialog::ResetVQINC()
{
    const QString base = SvDevEnvironment::InstallDir().canonicalPath();
    stringListVQINC_->SetStringList(QStringList{base + QStringLiteral("/inc"),
                                                base + QStringLiteral("/lib"),
                                                base + QStringLiteral("/lib/curves"),
                                                base + QStringLiteral("/inc/ATRs")});
}

}  // namespace projectwidgets
