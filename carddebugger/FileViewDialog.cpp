/*
 * Shows the file system found in a card's memory: a component tree on the left, the current
 * component's attributes at the upper right and, below them, a directory list, a text dump or an
 * ACR tree. Update copies the memory the source supplies, has fs_ parse that copy and merges the
 * resulting nodes into the existing tree; CurrentItemChanged then fills the right-hand side. Tree
 * items hold node addresses and look the node up when it is needed, because an update rebuilds the
 * nodes. saveTarget_ does point straight at a node, so Update and Clear drop it before they touch
 * fs_.
 */
#include "carddebugger/FileViewDialog.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidgetItemIterator>

#include "carddebugger/AcrDisplay.h"
#include "carddebugger/AttributeBrowser.h"
#include "carddebugger/HexDump.h"
#include "debugwindows/FastTextEdit.h"
#include "guikit/UserPrompt.h"
#include "platform/AtomicFile.h"
#include "projects/SvDevEnvironment.h"

namespace carddbg {

namespace {

// Tree items keep their node's address under this role. Entries of DirContentsList use the same
// role number for something else, a pointer to a tree item, so the two must not be mixed up.
constexpr int kAddressRole = Qt::UserRole;

// The explicit length and Latin-1 turn each byte of the name into one character, whatever its
// value; a zero byte does not end the name.
QString NameText(const ComponentNode& node) { return QString::fromLatin1(node.name.data(), qsizetype(node.name.size())); }

// Recurses through the children of each line. A null parent makes top-level items, which is how
// ShowContents starts it; deeper calls pass the item just made.
void AddAcrLines(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<AcrLine>& lines) {
    for (const AcrLine& line : lines) {
        auto* item = parent ? new QTreeWidgetItem(parent, 0) : new QTreeWidgetItem(tree, 0);
        item->setText(0, QString::fromLatin1(line.text.data(), qsizetype(line.text.size())));
        AddAcrLines(tree, item, line.children);
    }
}

}  // namespace

FileViewDialog::FileViewDialog(debugwindows::Zoom& zoom, QWidget* parent) : QDialog(parent) {
    setObjectName("FileViewDialog");
    resize(491, 327);
    setWindowTitle("Selvandor Files");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The order has to match the icon constants that Icon() uses as indexes into icons_, and the
    // list needs at least as many names as icons_ has places, since the loop runs to
    // icons_.size().
    const char* const iconFiles[] = {"datafile", "lock", "star", "flag", "folder", "key", "app"};
    for (size_t i = 0; i < icons_.size(); ++i)
        icons_[i] = QIcon(QStringLiteral(":/ComponentIcons/Images/%1.svg").arg(QLatin1String(iconFiles[i])));
    QFont small = font();
    small.setPointSize(8);

    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout_2");
    layout->setContentsMargins(4, 4, 4, 4);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("splitter_2");
    split->setChildrenCollapsible(false);
    layout->addWidget(split);
    // A splitter places its children in the order they are created, so the tree becomes index 0
    // (left) and the vertical splitter index 1 (right); the stretch factors below refer to these
    // indexes.
    DirectoryTreeWidget = new ZoomTreeWidget(zoom, split);
    DirectoryTreeWidget->setObjectName("DirectoryTreeWidget");
    DirectoryTreeWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    DirectoryTreeWidget->setFont(small);
    DirectoryTreeWidget->setHeaderHidden(true);
    DirectoryTreeWidget->setIndentation(16);
    DirectoryTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    DirectoryTreeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirectoryTreeWidget->setDropIndicatorShown(false);
    auto* right = new QSplitter(Qt::Vertical, split);
    right->setObjectName("splitter");
    right->setChildrenCollapsible(false);
    split->setStretchFactor(0, 40);
    split->setStretchFactor(1, 60);
    AttributesText = new AttributesTextBrowser(*this, zoom, right);
    AttributesText->setObjectName("AttributesText");
    AttributesText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    AttributesText->setFrameShape(QFrame::StyledPanel);
    AttributesText->setFrameShadow(QFrame::Plain);
    AttributesText->setLineWrapMode(QTextEdit::NoWrap);
    // With this off, a clicked link is not loaded as a new document over the attributes; the click
    // is only signalled.
    AttributesText->setOpenLinks(false);
    InfoStackedWidget = new QStackedWidget(right);
    InfoStackedWidget->setObjectName("InfoStackedWidget");
    right->setStretchFactor(0, 40);
    right->setStretchFactor(1, 60);
    // This view, ContentsText and AcrTreeWidget are created without a parent; adding each to its
    // page's layout below gives it one, and with that an owner.
    DirContentsList = new ZoomListWidget(zoom);
    DirContentsList->setObjectName("DirContentsList");
    DirContentsList->setFont(small);
    DirContentsList->setContextMenuPolicy(Qt::CustomContextMenu);
    DirContentsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirContentsList->setDropIndicatorShown(false);
    ContentsText = new debugwindows::FastTextEdit(zoom);
    ContentsText->setObjectName("ContentsText");
    QFont courier = ContentsText->font();
    courier.setFamily("Courier");
    courier.setStyleHint(QFont::Monospace);
    ContentsText->setFont(courier);
    ContentsText->setContextMenuPolicy(Qt::CustomContextMenu);
    // The text is only ever replaced as a whole by the program, so an undo history would serve no
    // purpose.
    ContentsText->setUndoRedoEnabled(false);
    ContentsText->setLineWrapMode(QPlainTextEdit::NoWrap);
    ContentsText->setReadOnly(true);
    AcrTreeWidget = new ZoomTreeWidget(zoom);
    AcrTreeWidget->setObjectName("AcrTreeWidget");
    AcrTreeWidget->setFont(small);
    AcrTreeWidget->setHeaderHidden(true);
    AcrTreeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AcrTreeWidget->setDropIndicatorShown(false);
    // The pages are added in this order, which has to agree with the values of DirContentsPage,
    // ContentsPage and AcrTreePage, because these are passed to setCurrentIndex.
    const struct {
        QWidget* widget;
        const char* page;
        const char* layout;
    } pages[] = {{DirContentsList, "DirContentsPage", "horizontalLayout_3"},
                 {ContentsText, "ContentsPage", "horizontalLayout"},
                 {AcrTreeWidget, "AcrTreePage", "horizontalLayout_4"}};
    for (const auto& p : pages) {
        auto* page = new QWidget;
        page->setObjectName(p.page);
        auto* pageLayout = new QHBoxLayout(page);
        pageLayout->setObjectName(p.layout);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(p.widget);
        InfoStackedWidget->addWidget(page);
    }
    InfoStackedWidget->setCurrentIndex(ContentsPage);
    // Every view takes the window's current text size at once.
    DirectoryTreeWidget->SetFontSize(zoom.FontSize());
    AttributesText->SetFontSize(zoom.FontSize());
    DirContentsList->SetFontSize(zoom.FontSize());
    ContentsText->SetFontSize(zoom.FontSize());
    AcrTreeWidget->SetFontSize(zoom.FontSize());

    // One action serves both menus, so PrepareSaveAction sets its text and state once, whichever
    // menu is about to open.
    saveAction = new QAction("Save as...", this);
    saveAction->setEnabled(false);
    connect(saveAction, &QAction::triggered, this, &FileViewDialog::SaveAs);
    treeMenu = new QMenu(this);
    treeMenu->addAction(saveAction);
    copyAction = new QAction("&Copy", this);
    connect(copyAction, &QAction::triggered, ContentsText, &QPlainTextEdit::copy);
    selectAllAction = new QAction("Select &All", this);
    connect(selectAllAction, &QAction::triggered, ContentsText, &QPlainTextEdit::selectAll);
    textMenu = new QMenu(this);
    textMenu->addAction(copyAction);
    textMenu->addAction(selectAllAction);
    textMenu->addSeparator();
    textMenu->addAction(saveAction);

    connect(DirectoryTreeWidget, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { CurrentItemChanged(current); });
    // Slots run in the order they are connected: ItemCollapsed may open the root again or move the
    // current item before the column width is measured.
    connect(DirectoryTreeWidget, &QTreeWidget::itemCollapsed, this, &FileViewDialog::ItemCollapsed);
    connect(DirectoryTreeWidget, &QTreeWidget::itemCollapsed, this, &FileViewDialog::ResizeDirectoryTree);
    connect(DirectoryTreeWidget, &QTreeWidget::itemExpanded, this, &FileViewDialog::ResizeDirectoryTree);
    connect(DirContentsList, &QListWidget::itemDoubleClicked, this, &FileViewDialog::DirContentsDblClick);
    connect(DirectoryTreeWidget, &QWidget::customContextMenuRequested, this,
            &FileViewDialog::DirectoryTreeContextMenuRequested);
    connect(DirContentsList, &QWidget::customContextMenuRequested, this,
            &FileViewDialog::DirContentsContextMenuRequested);
    connect(ContentsText, &QWidget::customContextMenuRequested, this,
            &FileViewDialog::ContentsTextContextMenuRequested);
}

FileViewDialog::~FileViewDialog() = default;

QIcon FileViewDialog::Icon(const ComponentNode& node) const {
    switch (node.kind) {
        case ckDataFile:
            // The kind tells which node class the object has, and the static casts here and in
            // ShowContents rely on it. An application is a data file node with its own icon.
            return icons_[static_cast<const DataFileNode&>(node).application ? iconApplication : iconDataFile];
        case ckAcr: return icons_[iconAcr];
        case ckPrivilege: return icons_[iconPrivilege];
        case ckFlag: return icons_[iconFlag];
        case ckKey: return icons_[iconKey];
        default: return icons_[iconDirectory];
    }
}

// Sets only what can change on an item that is kept. The address role is set where the item is
// created, or for the root in Update.
void FileViewDialog::SetItem(QTreeWidgetItem* item, const ComponentNode& node) const {
    item->setIcon(0, Icon(node));
    item->setText(0, NameText(node));
}

// The update is forced because the window may still be hidden, and Update otherwise does nothing
// then.
void FileViewDialog::ShowFileSystem() {
    Update(true);
    show();
}

// The save target goes first, as it points into fs_; SaveAs returns on null, so an action left
// enabled does nothing. Clearing the tree deletes its items, so the list that points to them is
// emptied too. The nodes go last, after the views that were built from them.
void FileViewDialog::Clear() {
    saveTarget_ = nullptr;
    DirectoryTreeWidget->clear();
    AttributesText->Clear();
    ContentsText->clear();
    DirContentsList->clear();
    AcrTreeWidget->clear();
    fs_.Clear();
}

// Runs read through reader_ when one is set, otherwise directly. A reader_ has to run it before
// returning: both callers capture locals by reference and use the results straight afterwards.
void FileViewDialog::ReadCard(const std::function<void()>& read) {
    if (reader_)
        reader_(read);
    else
        read();
}

// Rebuilds the nodes and brings the views in line with them. With no card, or a memory that fs_
// cannot read, the dialog is emptied and a notice stands in the attributes pane.
void FileViewDialog::Update(bool forced) {
    if (!isVisible() && !forced) return;
    PrepareSaveAction(nullptr);  // the nodes are rebuilt: no save target survives
    std::optional<CardMemoryView> view;
    // The view is fetched and its memory copied within one ReadCard call, so both come from the
    // same access to the card.
    ReadCard([&] {
        view = source_ ? source_() : std::nullopt;
        if (!view) return;
        // The card program's own page is in place while the memory is copied, and put back on
        // every way out.
        struct Swapped {
            const PageSwap& swap;
            Swapped(const PageSwap& s) : swap(s) {
                if (swap) swap(true);
            }
            ~Swapped() {
                if (swap) swap(false);
            }
        } swapped(swap_);
        // The copy is made while swapped is alive; its destructor puts the page back when the
        // lambda ends.
        memory_.assign(view->memory.begin(), view->memory.end());
    });
    // From here the view refers to the dialog's copy, so fs_ parses the bytes taken while the page
    // was in place, not the memory after it was swapped back.
    if (view) view->memory = memory_;
    setWindowTitle(view && view->MultiApplication() ? "Selvandor Files & Components" : "Selvandor File System");
    // Without a view, Read is not called at all. The message is fetched before Clear(), which also
    // clears fs_, and the notice is set after it, since Clear() empties the attributes pane.
    if (!view || !fs_.Read(*view)) {
        if (!fs_.Message().empty())
            guikit::Prompt().Message(guikit::PromptKind::warning, this, "Bad File System",
                                     QString::fromStdString(fs_.Message()));
        Clear();
        AttributesText->setPlainText("This Selvandor contains no File System");
        return;
    }
    // The root's address is taken afresh: another card type keeps its root elsewhere.
    QTreeWidgetItem* root = DirectoryTreeWidget->topLevelItem(0);
    // The root item is made once and then kept, so that the items below it, and with them the
    // current item, can survive an update.
    if (!root) {
        root = new QTreeWidgetItem(ckDirectory);
        root->setText(0, "\\");
        root->setIcon(0, icons_[iconDirectory]);
        DirectoryTreeWidget->addTopLevelItem(root);
    }
    root->setData(0, kAddressRole, unsigned(fs_.Nodes()[0]->address));
    RefreshChildren(root);
    // Item by item: expandAll on a view not shown yet left the root's branch drawn closed.
    for (QTreeWidgetItemIterator it(DirectoryTreeWidget); *it; ++it) (*it)->setExpanded(true);
    // A kept current item sends no change signal although its node may have new contents, so the
    // display is refreshed by a direct call. With no current item the root's contents are shown.
    QTreeWidgetItem* current = DirectoryTreeWidget->currentItem();
    CurrentItemChanged(current ? current : root);
    // Items that were already open send no expanded signal, so the width is also adjusted here for
    // changed names.
    ResizeDirectoryTree();
}

// Merges the nodes whose parent is this item's address into its child items, reusing items so that
// selection is kept. Kept children stay in front and new ones are appended in node order. For
// example, with items 0x10 and 0x20 and nodes 0x20 and 0x30, the first is deleted, the second
// refreshed and 0x30 added at the end.
void FileViewDialog::RefreshChildren(QTreeWidgetItem* item) {
    const unsigned a = item->data(0, kAddressRole).toUInt();
    const auto& nodes = fs_.Nodes();
    // Marks this directory's nodes as not yet placed; the loop over the items sets the mark for
    // those that have one, and the last loop adds the rest. Node 0 is the root and is left out, so
    // it is not listed below itself.
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i]->parentAddress == a) nodes[i]->inTree = false;
    for (int i = 0; i < item->childCount();) {
        QTreeWidgetItem* child = item->child(i);
        ComponentNode* node = fs_.FindByAddress(child->data(0, kAddressRole).toUInt());
        // The item goes when its address no longer has a node, or the node there is the root or
        // now belongs to another directory. The index stays put after a removal, because the next
        // child moves into that place.
        if (!node || node == nodes[0].get() || node->parentAddress != a) {
            delete item->takeChild(i);
            continue;
        }
        node->inTree = true;
        SetItem(child, *node);
        // An address that held a directory may now hold another kind of component; the old child
        // items are deleted then.
        if (node->kind == ckDirectory) RefreshChildren(child);
        else qDeleteAll(child->takeChildren());
        ++i;
    }
    for (size_t i = 1; i < nodes.size(); ++i) {
        ComponentNode& node = *nodes[i];
        if (node.inTree || node.parentAddress != a) continue;
        node.inTree = true;
        auto* child = new QTreeWidgetItem(item, node.kind);
        SetItem(child, node);
        child->setData(0, kAddressRole, unsigned(node.address));
        if (node.kind == ckDirectory) RefreshChildren(child);
    }
}

// Looks the node up afresh on each call, so an item never leads to a node of an earlier parse. The
// result is null for a null item or an address without a node.
ComponentNode* FileViewDialog::NodeOf(QTreeWidgetItem* item) const {
    return item ? fs_.FindByAddress(item->data(0, kAddressRole).toUInt()) : nullptr;
}

// Asks the source again whether there is a card; if not, the whole dialog is emptied. Clear()
// deletes item, so it must not be used after that. The contents shown come from the last Update,
// as nothing is parsed here.
void FileViewDialog::CurrentItemChanged(QTreeWidgetItem* item) {
    if (!item) return;  // also the tree's own signal while it is cleared
    bool loaded = false;
    ReadCard([&] { loaded = source_ && source_(); });
    if (!loaded) {
        Clear();
        return;
    }
    if (ComponentNode* node = NodeOf(item)) ShowComponent(item, node);
}

QTreeWidgetItem* FileViewDialog::TreeItemOf(uint16_t address) const {
    for (QTreeWidgetItemIterator it(DirectoryTreeWidget); *it; ++it)
        if ((*it)->data(0, kAddressRole).toUInt() == address) return *it;
    return nullptr;
}

// A null item means that the component was reached by a link and not through the tree; the
// attributes view is told so, and ShowContents finds a directory's item itself.
void FileViewDialog::ShowComponent(QTreeWidgetItem* item, ComponentNode* node) {
    if (!node) return;
    AttributesText->ShowComponent(*node, item == nullptr);
    ShowContents(item, *node);
}

// Fills the page that suits the kind and brings it to the front. Directories and ACRs select their
// own page and return; the other kinds leave the switch and share the text page.
void FileViewDialog::ShowContents(QTreeWidgetItem* item, ComponentNode& node) {
    switch (node.kind) {
        case ckDirectory: {
            // Reached by a link: the directory's own tree item gives the list.
            if (!item) item = TreeItemOf(node.address);
            if (!item) return;
            const int n = item->childCount();
            // Entries are reused when the number fits and overwritten below; otherwise the list is
            // built anew with blank ones.
            if (DirContentsList->count() != n) {
                DirContentsList->clear();
                for (int i = 0; i < n; ++i) DirContentsList->addItem(new QListWidgetItem);
            }
            for (int i = 0; i < n; ++i) {
                QListWidgetItem* entry = DirContentsList->item(i);
                entry->setIcon(item->child(i)->icon(0));
                entry->setText(item->child(i)->text(0));
                // A raw pointer to the tree item, which becomes stale when that item is deleted;
                // the list is therefore refilled each time before its page is selected. It is
                // stored as void*, and readers must take it out as void* too.
                entry->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(item->child(i))));
            }
            InfoStackedWidget->setCurrentIndex(DirContentsPage);
            return;
        }
        case ckDataFile:
            ContentsText->setPlainText(QString::fromLatin1(HexDumpText(static_cast<DataFileNode&>(node).data, "File")));
            break;
        case ckKey:
            ContentsText->setPlainText(QString::fromLatin1(HexDumpText(static_cast<KeyNode&>(node).value, "Key")));
            break;
        case ckAcr:
            AcrTreeWidget->clear();
            AddAcrLines(AcrTreeWidget, nullptr, AcrTree(fs_, static_cast<ACRNode&>(node)));
            AcrTreeWidget->expandAll();
            InfoStackedWidget->setCurrentIndex(AcrTreePage);
            return;
        // Kinds without a case here, such as flags and privileges, have no contents to dump, so
        // the text page is shown empty.
        default: ContentsText->clear(); break;
    }
    InfoStackedWidget->setCurrentIndex(ContentsPage);
}

void FileViewDialog::ItemCollapsed(QTreeWidgetItem* item) {
    if (!item->parent()) {
        DirectoryTreeWidget->expandItem(item);  // the root stays open
        return;
    }
    // Climbs from the current item; if the collapsed item is one of its ancestors, that becomes
    // current, so the current item does not vanish from sight. With C current in A\B\C, collapsing
    // A finds B's parent to be A and selects A. If the collapsed item is itself current, nothing
    // changes.
    for (QTreeWidgetItem* p = DirectoryTreeWidget->currentItem(); p; p = p->parent())
        if (p->parent() == item) {
            DirectoryTreeWidget->setCurrentItem(item);
            return;
        }
}

// Selecting the tree item is enough: its change signal shows the component. That may rebuild this
// list and delete item, so item is not used afterwards.
void FileViewDialog::DirContentsDblClick(QListWidgetItem* item) {
    if (auto* target = static_cast<QTreeWidgetItem*>(item->data(Qt::UserRole).value<void*>()))
        DirectoryTreeWidget->setCurrentItem(target);
}

void FileViewDialog::ResizeDirectoryTree() { DirectoryTreeWidget->resizeColumnToContents(0); }

// Starts from the disabled state and enables saving only for a data file that has bytes. An empty
// file still puts its name in the menu but stays disabled, and saveTarget_ remains null.
void FileViewDialog::PrepareSaveAction(ComponentNode* node) {
    saveAction->setText("Save as...");
    saveAction->setEnabled(false);
    saveTarget_ = nullptr;
    if (!node || node->kind != ckDataFile) return;
    auto* file = static_cast<DataFileNode*>(node);
    saveAction->setText(QString("Save %1...").arg(NameText(*file)));
    if (!file->data.empty()) {
        saveAction->setEnabled(true);
        saveTarget_ = file;
    }
}

void FileViewDialog::DirectoryTreeContextMenuRequested(const QPoint& position) {
    QTreeWidgetItem* item = DirectoryTreeWidget->itemAt(position);
    // A click beside the items counts for the current item. With neither, the node is null and
    // saving is disabled.
    PrepareSaveAction(NodeOf(item ? item : DirectoryTreeWidget->currentItem()));
    // popup returns at once, so the choice is handed on through saveTarget_; an Update while the
    // menu is open withdraws it.
    treeMenu->popup(DirectoryTreeWidget->viewport()->mapToGlobal(position));
}

void FileViewDialog::DirContentsContextMenuRequested(const QPoint& position) {
    QListWidgetItem* entry = DirContentsList->itemAt(position);
    if (!entry) entry = DirContentsList->currentItem();
    // Goes from the list entry to its tree item and from there by address to the node; an empty
    // list ends in a null node and a disabled action.
    auto* item = entry ? static_cast<QTreeWidgetItem*>(entry->data(Qt::UserRole).value<void*>()) : nullptr;
    PrepareSaveAction(NodeOf(item));
    treeMenu->popup(DirContentsList->viewport()->mapToGlobal(position));
}

void FileViewDialog::ContentsTextContextMenuRequested(const QPoint& position) {
    copyAction->setEnabled(ContentsText->textCursor().hasSelection());
    // Saving from the text view is aimed at the tree's current item, and writes the component's
    // raw bytes rather than the dump text.
    PrepareSaveAction(NodeOf(DirectoryTreeWidget->currentItem()));
    textMenu->popup(ContentsText->viewport()->mapToGlobal(position));
}

void FileViewDialog::SaveAs() {
    if (!saveTarget_) return;
    QString start = projects::SvDevEnvironment::LastDirectory();
    // Either kind of separator is accepted, so a directory "C:/cards" and a file named "ab"
    // propose "C:/cards/ab".
    if (!start.endsWith('/') && !start.endsWith('\\')) start += '/';
    start += NameText(*saveTarget_);
    const QString path = guikit::Prompt().SaveFileName(this, "Save to File", start, QString());
    if (path.isEmpty()) return;
    // The directory is remembered before writing, so it is proposed next time even if this save
    // fails.
    projects::SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(path));
    // Written to a temporary file and renamed over the target, so a failure leaves an old file.
    platform::AtomicFile file;
    const auto& data = saveTarget_->data;
    if (file.Create(path.toStdString()) != platform::AtomicFile::Status::Ok) {
        guikit::Prompt().Message(guikit::PromptKind::critical, this, "Save to File", "Can't open file " + path);
        return;
    }
    // Commit is reached only when the write succeeded; a failure in either step gives the same
    // message.
    if (file.Write(data.data(), data.size()) != platform::AtomicFile::Status::Ok ||
        file.Commit() != platform::AtomicFile::Status::Ok)
        guikit::Prompt().Message(guikit::PromptKind::critical, this, "Save to File", "Error writing to file");
}

}  // namespace carddbg
