#include "carddebugger/FileViewDialog.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "carddebugger/AcrDisplay.h"
#include "carddebugger/HexDump.h"
#include "guikit/UserPrompt.h"
#include "platform/AtomicFile.h"
#include "projects/SvDevEnvironment.h"

namespace carddbg {

namespace {

constexpr int kAddressRole = Qt::UserRole;

QString NameText(const ComponentNode& node) { return QString::fromLatin1(node.name.data(), qsizetype(node.name.size())); }

void AddAcrLines(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<AcrLine>& lines) {
    for (const AcrLine& line : lines) {
        auto* item = parent ? new QTreeWidgetItem(parent, 0) : new QTreeWidgetItem(tree, 0);
        item->setText(0, QString::fromLatin1(line.text.data(), qsizetype(line.text.size())));
        AddAcrLines(tree, item, line.children);
    }
}

}  // namespace

FileViewDialog::FileViewDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("FileViewDialog");
    resize(491, 327);
    setWindowTitle("Selvandor Files");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);
    DirectoryTreeWidget = new QTreeWidget(split);
    DirectoryTreeWidget->setObjectName("DirectoryTreeWidget");
    DirectoryTreeWidget->setHeaderHidden(true);
    DirectoryTreeWidget->setIndentation(16);
    DirectoryTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    DirectoryTreeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* right = new QSplitter(Qt::Vertical, split);
    right->setChildrenCollapsible(false);
    split->setStretchFactor(0, 40);
    split->setStretchFactor(1, 60);
    AttributesText = new QTextBrowser(right);
    AttributesText->setObjectName("AttributesText");
    AttributesText->setLineWrapMode(QTextEdit::NoWrap);
    AttributesText->setOpenLinks(false);
    InfoStackedWidget = new QStackedWidget(right);
    InfoStackedWidget->setObjectName("InfoStackedWidget");
    right->setStretchFactor(0, 40);
    right->setStretchFactor(1, 60);
    DirContentsList = new QListWidget;
    DirContentsList->setObjectName("DirContentsList");
    DirContentsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ContentsText = new QPlainTextEdit;
    ContentsText->setObjectName("ContentsText");
    ContentsText->setFont(QFont("Courier"));
    ContentsText->setUndoRedoEnabled(false);
    ContentsText->setLineWrapMode(QPlainTextEdit::NoWrap);
    ContentsText->setReadOnly(true);
    AcrTreeWidget = new QTreeWidget;
    AcrTreeWidget->setObjectName("AcrTreeWidget");
    AcrTreeWidget->setHeaderHidden(true);
    AcrTreeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    InfoStackedWidget->addWidget(DirContentsList);
    InfoStackedWidget->addWidget(ContentsText);
    InfoStackedWidget->addWidget(AcrTreeWidget);
    InfoStackedWidget->setCurrentIndex(ContentsPage);

    saveAction = new QAction("Save as...", this);
    saveAction->setEnabled(false);
    connect(saveAction, &QAction::triggered, this, &FileViewDialog::SaveAs);
    treeMenu = new QMenu(this);
    treeMenu->addAction(saveAction);

    connect(DirectoryTreeWidget, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { CurrentItemChanged(current); });
    connect(DirectoryTreeWidget, &QTreeWidget::itemCollapsed, this, &FileViewDialog::ItemCollapsed);
    connect(DirectoryTreeWidget, &QTreeWidget::itemCollapsed, this, &FileViewDialog::ResizeDirectoryTree);
    connect(DirectoryTreeWidget, &QTreeWidget::itemExpanded, this, &FileViewDialog::ResizeDirectoryTree);
    connect(DirContentsList, &QListWidget::itemDoubleClicked, this, &FileViewDialog::DirContentsDblClick);
    connect(DirectoryTreeWidget, &QWidget::customContextMenuRequested, this,
            &FileViewDialog::DirectoryTreeContextMenuRequested);
}

void FileViewDialog::ShowFileSystem() {
    Update(true);
    show();
}

void FileViewDialog::Clear() {
    saveTarget_ = nullptr;
    DirectoryTreeWidget->clear();
    AttributesText->clear();
    AttributesText->clearHistory();
    ContentsText->clear();
    DirContentsList->clear();
    AcrTreeWidget->clear();
    fs_.Clear();
}

void FileViewDialog::Update(bool forced) {
    if (!isVisible() && !forced) return;
    PrepareSaveAction(nullptr);  // the nodes are rebuilt: no save target survives
    const std::optional<CardMemoryView> view = source_ ? source_() : std::nullopt;
    setWindowTitle(view && view->MultiApplication() ? "Selvandor Files & Components" : "Selvandor File System");
    if (!view || !fs_.Read(*view)) {
        if (!fs_.Message().empty())
            guikit::Prompt().Message(guikit::PromptKind::warning, this, "Bad File System",
                                     QString::fromStdString(fs_.Message()));
        Clear();
        AttributesText->setPlainText("This Selvandor contains no File System");
        return;
    }
    QTreeWidgetItem* root = DirectoryTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(ckDirectory);
        root->setText(0, "\\");
        root->setData(0, kAddressRole, unsigned(fs_.Nodes()[0]->address));
        DirectoryTreeWidget->addTopLevelItem(root);
    }
    RefreshChildren(root);
    DirectoryTreeWidget->expandAll();
    QTreeWidgetItem* current = DirectoryTreeWidget->currentItem();
    CurrentItemChanged(current ? current : root);
    ResizeDirectoryTree();
}

void FileViewDialog::RefreshChildren(QTreeWidgetItem* item) {
    const unsigned a = item->data(0, kAddressRole).toUInt();
    const auto& nodes = fs_.Nodes();
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i]->parentAddress == a) nodes[i]->inTree = false;
    for (int i = 0; i < item->childCount();) {
        QTreeWidgetItem* child = item->child(i);
        ComponentNode* node = fs_.FindByAddress(child->data(0, kAddressRole).toUInt());
        if (!node || node == nodes[0].get() || node->parentAddress != a) {
            delete item->takeChild(i);
            continue;
        }
        node->inTree = true;
        child->setText(0, NameText(*node));
        if (node->kind == ckDirectory) RefreshChildren(child);
        else qDeleteAll(child->takeChildren());
        ++i;
    }
    for (size_t i = 1; i < nodes.size(); ++i) {
        ComponentNode& node = *nodes[i];
        if (node.inTree || node.parentAddress != a) continue;
        node.inTree = true;
        auto* child = new QTreeWidgetItem(item, node.kind);
        child->setText(0, NameText(node));
        child->setData(0, kAddressRole, unsigned(node.address));
        if (node.kind == ckDirectory) RefreshChildren(child);
    }
}

ComponentNode* FileViewDialog::NodeOf(QTreeWidgetItem* item) const {
    return item ? fs_.FindByAddress(item->data(0, kAddressRole).toUInt()) : nullptr;
}

void FileViewDialog::CurrentItemChanged(QTreeWidgetItem* item) {
    if (!item) return;  // also the tree's own signal while it is cleared
    if (!source_ || !source_()) {
        Clear();
        return;
    }
    if (ComponentNode* node = NodeOf(item)) ShowComponent(item, node);
}

void FileViewDialog::ShowComponent(QTreeWidgetItem* item, ComponentNode* node) {
    AttributesText->setPlainText("not implemented: component attribute page");
    if (node) ShowContents(item, *node);
}

void FileViewDialog::ShowContents(QTreeWidgetItem* item, ComponentNode& node) {
    switch (node.kind) {
        case ckDirectory: {
            if (!item) return;  // reached by a link: the list stays as it is
            const int n = item->childCount();
            if (DirContentsList->count() != n) {
                DirContentsList->clear();
                for (int i = 0; i < n; ++i) DirContentsList->addItem(new QListWidgetItem);
            }
            for (int i = 0; i < n; ++i) {
                QListWidgetItem* entry = DirContentsList->item(i);
                entry->setText(item->child(i)->text(0));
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
        default: ContentsText->clear(); break;
    }
    InfoStackedWidget->setCurrentIndex(ContentsPage);
}

void FileViewDialog::ItemCollapsed(QTreeWidgetItem* item) {
    if (!item->parent()) {
        DirectoryTreeWidget->expandItem(item);  // the root stays open
        return;
    }
    for (QTreeWidgetItem* p = DirectoryTreeWidget->currentItem(); p; p = p->parent())
        if (p->parent() == item) {
            DirectoryTreeWidget->setCurrentItem(item);
            return;
        }
}

void FileViewDialog::DirContentsDblClick(QListWidgetItem* item) {
    if (auto* target = static_cast<QTreeWidgetItem*>(item->data(Qt::UserRole).value<void*>()))
        DirectoryTreeWidget->setCurrentItem(target);
}

void FileViewDialog::ResizeDirectoryTree() { DirectoryTreeWidget->resizeColumnToContents(0); }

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
    PrepareSaveAction(NodeOf(item ? item : DirectoryTreeWidget->currentItem()));
    treeMenu->popup(DirectoryTreeWidget->viewport()->mapToGlobal(position));
}

void FileViewDialog::SaveAs() {
    if (!saveTarget_) return;
    QString start = projects::SvDevEnvironment::LastDirectory();
    if (!start.endsWith('/') && !start.endsWith('\\')) start += '/';
    start += NameText(*saveTarget_);
    const QString path = guikit::Prompt().SaveFileName(this, "Save to File", start, QString());
    if (path.isEmpty()) return;
    projects::SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(path));
    // Written to a temporary file and renamed over the target, so a failure leaves an old file.
    platform::AtomicFile file;
    const auto& data = saveTarget_->data;
    if (file.Create(path.toStdString()) != platform::AtomicFile::Status::Ok) {
        guikit::Prompt().Message(guikit::PromptKind::critical, this, "Save to File", "Can't open file " + path);
        return;
    }
    if (file.Write(data.data(), data.size()) != platform::AtomicFile::Status::Ok ||
        file.Commit() != platform::AtomicFile::Status::Ok)
        guikit::Prompt().Message(guikit::PromptKind::critical, this, "Save to File", "Error writing to file");
}

}  // namespace carddbg
