/*
 * Lets the user pick a card configuration through three dependent lists: family, type and
 * revision. A choice in one list refills the next and selects the row last used there, down to
 * SelectRevision, which emits CardTypeChanged. The rows chosen are held in familyRow_, typeRow_
 * and revisionRow_, with -1 for none. selectionDepth_ is raised during a selection so that list
 * signals caused by the code itself do not start another one.
 */
#include "projectwidgets/CardTypeWidget.h"

#include "projects/SvDevEnvironment.h"
#include "projectwidgets/DepthGuard.h"
#include "projectwidgets/FieldForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace projectwidgets {

using projects::SvDevEnvironment;

namespace {

// The column is created without a parent; addLayout hands its ownership to the row of columns.
QVBoxLayout* Column(QHBoxLayout* parent, const char* objectName)
{
    auto* column = new QVBoxLayout;
    column->setObjectName(QLatin1String(objectName));
    column->setSizeConstraint(QLayout::SetMinimumSize);
    parent->addLayout(column);
    return column;
}

QListWidget* List(QWidget* parent, const char* objectName, int minimumWidth,
                  QSizePolicy::Policy horizontal)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QLatin1String(objectName));
    list->setMinimumWidth(minimumWidth);
    list->setSizePolicy(horizontal, QSizePolicy::Expanding);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

}  // namespace

CardTypeWidget::CardTypeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CardTypeWidget"));
    setWindowTitle(tr("Form"));
    resize(350, 188);
    setMinimumSize(350, 150);
    auto* columns = new QHBoxLayout(this);
    columns->setObjectName(QStringLiteral("horizontalLayout"));
    columns->setContentsMargins(4, 0, 4, 0);

    QVBoxLayout* family = Column(columns, "verticalLayout");
    label_ = NamedLabel(this, "label", tr("Family"));
    listWidgetFamily_ = List(this, "listWidgetFamily", 160, QSizePolicy::Expanding);
    family->addWidget(label_);
    family->addWidget(listWidgetFamily_);
    QVBoxLayout* type = Column(columns, "verticalLayout_2");
    label2_ = NamedLabel(this, "label_2", tr("Type"));
    listWidgetType_ = List(this, "listWidgetType", 80, QSizePolicy::Preferred);
    type->addWidget(label2_);
    type->addWidget(listWidgetType_);
    QVBoxLayout* revision = Column(columns, "verticalLayout_3");
    label3_ = NamedLabel(this, "label_3", tr("Revision"));
    listWidgetRevision_ = List(this, "listWidgetRevision", 60, QSizePolicy::Preferred);
    revision->addWidget(label3_);
    revision->addWidget(listWidgetRevision_);

    // Filled before the signals are connected, so building the list selects nothing through the
    // slots.
    FillFamilies();
    connect(listWidgetFamily_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item, QListWidgetItem*) { actionFamily(item); });
    connect(listWidgetType_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item, QListWidgetItem*) { actionType(item); });
    connect(listWidgetRevision_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item, QListWidgetItem*) { actionRevision(item); });
}

void CardTypeWidget::FillFamilies()
{
    for (const projects::SelvandorConfigTree* tree : SvDevEnvironment::ConfigTrees()) {
        familyKeys_.append(tree->ConfigType());
        familyNames_.append(tree->FamilyName());
    }
    listWidgetFamily_->addItems(familyNames_);
    // Each family starts at type row 0. The revision lists stay empty until SelectType first
    // visits the family, as the number of its types is not read here.
    rememberedType_ = QList<int>(familyKeys_.size(), 0);
    rememberedRevision_ = QList<QList<int>>(familyKeys_.size());
}

void CardTypeWidget::ShowRow(QListWidget* list, int row)
{
    // This emits currentItemChanged, so callers hold selectionDepth_ above zero; otherwise the
    // action slot would run a second selection.
    list->setCurrentRow(row);
    list->scrollToItem(list->item(row));
}

// Handles a change made by the user; a change made by code finds the depth raised and is ignored.
// A null item means no current row and is passed on as -1, which clears the choice.
void CardTypeWidget::actionFamily(QListWidgetItem* item)
{
    if (selectionDepth_ > 0) return;
    DepthGuard depth(selectionDepth_);
    SelectFamily(item ? listWidgetFamily_->row(item) : -1);
}

void CardTypeWidget::actionType(QListWidgetItem* item)
{
    if (selectionDepth_ > 0) return;
    DepthGuard depth(selectionDepth_);
    SelectType(item ? listWidgetType_->row(item) : -1);
}

void CardTypeWidget::actionRevision(QListWidgetItem* item)
{
    if (selectionDepth_ > 0) return;
    DepthGuard depth(selectionDepth_);
    SelectRevision(item ? listWidgetRevision_->row(item) : -1);
}

void CardTypeWidget::SelectFamily(int row)
{
    if (row == familyRow_) return;
    DepthGuard depth(selectionDepth_);
    // An unknown row clears this level and, through SelectType(-1), the levels below. No
    // CardTypeChanged is emitted on that path.
    if (row < 0 || row >= familyKeys_.size()) {
        familyRow_ = -1;
        listWidgetFamily_->clearSelection();
        listWidgetFamily_->setCurrentRow(-1);
        SelectType(-1);
        return;
    }
    familyRow_ = row;
    ShowRow(listWidgetFamily_, row);
    FillTypes();
    // Forgets the old row so that an equal number still counts as a change: with type row 0 chosen
    // before and row 0 remembered for the new family, SelectType(0) would otherwise return at once
    // and leave the former family's revisions in place.
    typeRow_ = -1;
    SelectType(rememberedType_.at(row));
}

// Needs a valid familyRow_. A family without a tree gives an empty list, and the SelectType that
// follows then clears the type and revision.
void CardTypeWidget::FillTypes()
{
    DepthGuard depth(selectionDepth_);
    listWidgetType_->clearSelection();
    const projects::SelvandorConfigTree* tree = SvDevEnvironment::FindTree(familyKeys_.at(familyRow_));
    versionKeys_ = tree ? tree->Keys() : QStringList();
    listWidgetType_->clear();
    listWidgetType_->addItems(versionKeys_);
}

void CardTypeWidget::SelectType(int row)
{
    if (row == typeRow_) return;
    DepthGuard depth(selectionDepth_);
    // The type list keeps its entries when the family is cleared, so a click there can arrive with
    // no family chosen; the last test turns it into no choice.
    if (row < 0 || row >= versionKeys_.size() || familyRow_ < 0) {
        typeRow_ = -1;
        listWidgetType_->clearSelection();
        listWidgetType_->setCurrentRow(-1);
        SelectRevision(-1);
        return;
    }
    typeRow_ = row;
    ShowRow(listWidgetType_, row);
    FillRevisions();
    rememberedType_[familyRow_] = row;
    QList<int>& revisions = rememberedRevision_[familyRow_];
    // Sized on the first visit, one entry per type, each at revision row 0. After type 2 with
    // revision 1, leaving the family and coming back restores both rows.
    if (revisions.isEmpty()) revisions = QList<int>(versionKeys_.size(), 0);
    revisionRow_ = -1;
    SelectRevision(row < revisions.size() ? revisions.at(row) : 0);
}

// Keeps two parallel lists: the plain texts for lookups and the shown ones. An empty revision is
// shown as "default", and "C" as "REV C".
void CardTypeWidget::FillRevisions()
{
    DepthGuard depth(selectionDepth_);
    listWidgetRevision_->clearSelection();
    const projects::ConfigList* configs =
        SvDevEnvironment::FindVersion(familyKeys_.at(familyRow_), versionKeys_.at(typeRow_));
    revisionTexts_.clear();
    revisionDisplay_.clear();
    if (configs) {
        for (const projects::SelvandorConfig* config : *configs) {
            const QString revision = config->Revision();
            revisionTexts_.append(revision);
            revisionDisplay_.append(revision.isEmpty() ? tr("default")
                                                       : QStringLiteral("REV ") + revision);
        }
    }
    listWidgetRevision_->clear();
    listWidgetRevision_->addItems(revisionDisplay_);
}

void CardTypeWidget::SelectRevision(int row)
{
    if (row == revisionRow_) return;
    DepthGuard depth(selectionDepth_);
    if (row < 0 || row >= revisionTexts_.size() || typeRow_ < 0) {
        revisionRow_ = -1;
        listWidgetRevision_->clearSelection();
        listWidgetRevision_->setCurrentRow(-1);
        return;
    }
    revisionRow_ = row;
    ShowRow(listWidgetRevision_, row);
    // The entry exists because SelectType sized the family's list before a type row could be set.
    rememberedRevision_[familyRow_][typeRow_] = row;
    emit CardTypeChanged(SvDevEnvironment::FindConfig(
        familyKeys_.at(familyRow_), versionKeys_.at(typeRow_), revisionTexts_.at(row)));
}

// Falls back to the first family with its remembered type and revision; with no families at all,
// row 0 is out of range and everything is cleared.
void CardTypeWidget::ClearCardType() { SelectFamily(0); }

// Goes from family to revision, because each search looks in the list that the step before has
// filled. A value not found gives -1, which clears that level and those below. Since each step may
// select remembered rows down to a revision, one call can emit CardTypeChanged up to three times,
// the earlier ones for other configurations; a receiver that must not act on them has to guard
// itself.
void CardTypeWidget::SetCardType(const projects::SelvandorConfig* config)
{
    DepthGuard depth(selectionDepth_);
    if (!config) {
        ClearCardType();
        return;
    }
    SelectFamily(int(familyKeys_.indexOf(int(config->ConfigType()))));
    if (familyRow_ < 0) return;
    SelectType(int(versionKeys_.indexOf(config->VersionKey())));
    if (typeRow_ < 0) return;
    SelectRevision(int(revisionTexts_.indexOf(config->Revision())));
}

}  // namespace projectwidgets
