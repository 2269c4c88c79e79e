/*
 * Hosts the editor inside the main window and keeps a Qt copy of its menus in step with it. Clicks
 * travel from a QAction through Mapper as a command number, and MenuCommand hands such numbers to
 * the editor. Reports come back as "command:argument" texts into the static CopyDataCallback,
 * which finds the object through instance_ and lets OnDirectorMessage pick a handler. The handlers
 * look up their targets in ActionsById and MenusById, which BuildMenus fills, so a menu report
 * that arrives earlier is dropped. SetArguments has to precede Start, which reads Arguments once.
 */
#include "devenv/CaldrithInterface.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QKeySequence>
#include <QResizeEvent>

namespace devenv {

namespace {

// The record with the empty text must stay last in this and the following tables: BuildMenus walks
// them until it meets one and knows no length.
const EditorSubMenuItem kEncodingItems[] = {
    {"&Code Page Property", "", 150}, {"UTF-16 &Big Endian", "", 151},
    {"UTF-16 &Little Endian", "", 152}, {"UTF-8 &with BOM", "", 153}, {"&UTF-8", "", 154}, {"", "", 0},
};
const EditorSubMenuItem kExportItems[] = {
    {"As &HTML...", "", 111}, {"As &RTF...", "", 112}, {"As &PDF...", "", 113},
    {"As &LaTeX...", "", 115}, {"As &XML...", "", 117}, {"", "", 0},
};
const EditorMenuItem kFileItems[] = {
    {"&New", "Ctrl+N", 101, nullptr},
    {"&Open...", "Ctrl+O", 102, nullptr},
    {"Open Selected &Filename", "Ctrl+Shift+O", 103, nullptr},
    {"&Revert", "Ctrl+R", 104, nullptr},
    {"&Close", "Ctrl+W", 105, nullptr},
    {"&Close All", "", 503, nullptr},
    {"&Save", "Ctrl+S", 106, nullptr},
    {"Save &As...", "Ctrl+Shift+S", 110, nullptr},
    {"Save a Cop&y...", "Ctrl+Shift+P", 116, nullptr},
    {"&Save All", "", 504, nullptr},
    {"Copy Pat&h", "", 118, nullptr},
    {"Encodin&g", "", 0, kEncodingItems},
    {"&Export", "", 0, kExportItems},
    {"-", "", 0, nullptr},
    {"Page Set&up...", "", 130, nullptr},
    {"&Print...", "Ctrl+P", 131, nullptr},
    {"-", "", 0, nullptr},
    {"&Load SciTE Session...", "", 132, nullptr},
    {"Sa&ve SciTE Session...", "", 133, nullptr},
    {"-", "", 0, nullptr},
    {"E&xit", "", 140, nullptr},
    {"", "", 0, nullptr},
};
const EditorSubMenuItem kParagraphItems[] = {{"&Join", "", 248}, {"&Split", "", 249}, {"", "", 0}};
const EditorMenuItem kEditItems[] = {
    {"&Undo", "Ctrl+Z", 201, nullptr},
    {"&Redo", "Ctrl+Y", 202, nullptr},
    {"-", "", 0, nullptr},
    {"Cu&t", "Ctrl+X", 203, nullptr},
    {"&Copy", "Ctrl+C", 204, nullptr},
    {"&Paste", "Ctrl+V", 205, nullptr},
    {"Duplicat&e", "Ctrl+D", 250, nullptr},
    {"&Delete", "Del", 206, nullptr},
    {"Select &All", "Ctrl+A", 207, nullptr},
    {"Copy as RT&F", "", 245, nullptr},
    {"-", "", 0, nullptr},
    {"Match &Brace", "Ctrl+E", 230, nullptr},
    {"Select t&o Brace", "Ctrl+Shift+E", 231, nullptr},
    {"S&how Calltip", "Ctrl+Shift+Space", 232, nullptr},
    {"Complete S&ymbol", "Ctrl+I", 233, nullptr},
    {"Complete &Word", "Ctrl+Enter", 234, nullptr},
    {"Expand Abbre&viation", "Ctrl+B", 242, nullptr},
    {"&Insert Abbreviation", "Ctrl+Shift+R", 247, nullptr},
    {"Block Co&mment or Uncomment", "Ctrl+Q", 243, nullptr},
    {"Bo&x Comment", "Ctrl+Shift+B", 246, nullptr},
    {"Stream Comme&nt", "Ctrl+Shift+Q", 244, nullptr},
    {"Make &Selection Uppercase", "Ctrl+Shift+U", 240, nullptr},
    {"Make Selection &Lowercase", "Ctrl+U", 241, nullptr},
    {"Para&graph", "", 0, kParagraphItems},
    {"", "", 0, nullptr},
};
const EditorMenuItem kSearchItems[] = {
    {"&Find...", "Ctrl+F", 210, nullptr},
    {"Find &Next", "F3", 211, nullptr},
    {"Find Previou&s", "Shift+F3", 212, nullptr},
    {"F&ind in Files...", "Ctrl+Shift+F", 215, nullptr},
    {"R&eplace...", "Ctrl+H", 216, nullptr},
    {"Incrementa&l Search...", "Ctrl+Alt+I", 252, nullptr},
    {"-", "", 0, nullptr},
    {"&Go to...", "Ctrl+G", 220, nullptr},
    {"Next Book&mark", "F2", 221, nullptr},
    {"Pre&vious Bookmark", "Shift+F2", 223, nullptr},
    {"Toggle Bookmar&k", "Ctrl+F2", 222, nullptr},
    {"&Clear All Bookmarks", "", 224, nullptr},
    {"", "", 0, nullptr},
};
const EditorMenuItem kViewItems[] = {
    {"Toggle &current fold", "", 235, nullptr},
    {"Toggle &all folds", "", 236, nullptr},
    {"-", "", 0, nullptr},
    {"&Tool Bar", "", 408, nullptr},
    {"Tab &Bar", "", 410, nullptr},
    {"&Status Bar", "", 411, nullptr},
    {"-", "", 0, nullptr},
    {"&Whitespace", "Ctrl+Shift+8", 402, nullptr},
    {"&End of Line", "Ctrl+Shift+9", 403, nullptr},
    {"&Indentation Guides", "", 404, nullptr},
    {"&Line Numbers", "", 407, nullptr},
    {"&Margin", "", 405, nullptr},
    {"&Fold Margin", "", 406, nullptr},
    {"Search &Output", "F8", 409, nullptr},
    {"", "", 0, nullptr},
};
const EditorSubMenuItem kLineEndItems[] = {
    {"CR &+ LF", "", 430}, {"&CR", "", 431}, {"&LF", "", 432}, {"", "", 0},
};
// The closing separator divides the fixed entries from those that SetMenuItem appends while the
// editor runs.
const EditorMenuItem kOptionsItems[] = {
    {"Vertical &Split", "", 401, nullptr},
    {"&Wrap", "", 414, nullptr},
    {"Wrap Out&put", "", 415, nullptr},
    {"&Read-Only", "", 416, nullptr},
    {"-", "", 0, nullptr},
    {"&Line End Characters", "", 0, kLineEndItems},
    {"&Convert Line End Characters", "", 433, nullptr},
    {"-", "", 0, nullptr},
    {"Change Inden&tation Settings...", "Ctrl+Shift+I", 440, nullptr},
    {"Use &Monospaced Font", "Ctrl+F11", 450, nullptr},
    {"-", "", 0, nullptr},
    {"Open Local &Options File", "", 460, nullptr},
    {"Open &Directory Options File", "", 465, nullptr},
    {"Open &User Options File", "", 461, nullptr},
    {"Open &Global Options File", "", 462, nullptr},
    {"Open A&bbreviations File", "", 463, nullptr},
    {"-", "", 0, nullptr},
    {"", "", 0, nullptr},
};
// Starts empty on purpose of the walk in BuildMenus, which still creates and registers the menu;
// SetMenuItem can then fill it.
const EditorMenuItem kLanguageItems[] = {{"", "", 0, nullptr}};
const EditorMenuItem kBuffersItems[] = {
    {"&Previous", "Shift+F6", 501, nullptr},
    {"&Next", "F6", 502, nullptr},
    {"&Close All", "", 503, nullptr},
    {"&Save All", "", 504, nullptr},
    {"", "", 0, nullptr},
};

// A decimal unsigned 32-bit number and nothing else.
std::optional<unsigned> ReadNumber(const QString& text) {
    // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so the sum below
    // cannot overflow before the range check. Signs, blanks and longer runs of leading zeros are
    // refused too.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c.unicode() - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<unsigned>(value);
}

// The numbers of a report's comma-separated fields.
std::optional<std::vector<unsigned>> ReadNumbers(const QStringList& fields) {
    // All or nothing: one bad field spoils the whole list, so "5,,7" gives no numbers because its
    // middle field is empty.
    std::vector<unsigned> numbers;
    for (const QString& field : fields) {
        const std::optional<unsigned> n = ReadNumber(field);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    return numbers;
}

}  // namespace

// The menu numbers are the keys of MenusById, not positions in this table: 4 is left out and
// "&Options" is 5.
const EditorMenu EditorMenuTable[] = {
    {"&File", 0, kFileItems},       {"&Edit", 1, kEditItems},         {"&Search", 2, kSearchItems},
    {"&View", 3, kViewItems},       {"&Options", 5, kOptionsItems},   {"&Language", 6, kLanguageItems},
    {"&Buffers", 7, kBuffersItems}, {"", 0, nullptr},
};

// CopyDataCallback is a plain function that receives nothing but the data, so it needs this
// pointer to reach the object.
CaldrithInterface* CaldrithInterface::instance_ = nullptr;

CaldrithInterface::CaldrithInterface(projects::EditorLinkMessages* messages)
    : projects::SciTEInterface(messages) {
    instance_ = this;
}

CaldrithInterface::~CaldrithInterface() {
    // Clears the pointer only if it is still this object's; a link constructed later has already
    // replaced it and must stay reachable.
    if (instance_ == this) instance_ = nullptr;
}

bool CaldrithInterface::Activate() {
    if (!Editor) return false;
    Editor->SetEditorFocus();
    return true;
}

void CaldrithInterface::MenuCommand(int command) {
    if (Editor) Editor->Command(command);
}

// An empty result means there was no editor to take the text, which differs from a false that
// Director itself returned.
std::optional<bool> CaldrithInterface::Deliver(const QString& text) {
    if (!Editor) return std::nullopt;
    return Editor->Director(text);
}

// Appends, so repeated calls add up. The leading blank lets the names follow the director option
// in Start. A file named a"b is added as "a""b"; the loop works on copies because replace()
// changes the string.
void CaldrithInterface::SetArguments(const QStringList& files) {
    // Each name quoted; a quote inside a name is doubled, as the editor's splitter reads it.
    for (QString file : files) Arguments += QStringLiteral(" \"%1\"").arg(file.replace(u'"', QStringLiteral("\"\"")));
}

// Creates an action owned by parent but does not add it to a menu; that is the caller's part. An
// empty text or "-" gives a separator. Command 0 is neither mapped nor recorded, so a report
// cannot find such an action by its number.
QAction* CaldrithInterface::MakeAction(QWidget* parent, const QString& text, const QString& shortcut,
                                       unsigned command) {
    auto* action = new QAction(parent);
    if (text.isEmpty() || text == QLatin1String("-")) {
        action->setSeparator(true);
    } else {
        action->setText(text);
        if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    }
    if (command != 0) {
        // A click runs Mapper's map(), which looks up the sending action and signals the number
        // set for it on the next line.
        QObject::connect(action, &QAction::triggered, &Mapper, qOverload<>(&QSignalMapper::map));
        Mapper.setMapping(action, static_cast<int>(command));
        // insert() replaces an earlier entry. Numbers 503 and 504 occur in both the File and the
        // Buffers table, so after BuildMenus the map holds the Buffers actions for them.
        ActionsById.insert(command, action);
    }
    return action;
}

void CaldrithInterface::BuildMenus(QMenuBar* menuBar) {
    MenuBar = menuBar;
    for (const EditorMenu* m = EditorMenuTable; *m->title; ++m) {
        const QString title = QString::fromLatin1(m->title);
        QMenu* menu = nullptr;
        // A menu that the main window already has under the same title, "&" included, is extended
        // instead of doubled. findChildren also looks into nested menus.
        for (QMenu* candidate : menuBar->findChildren<QMenu*>()) {
            if (candidate->title() == title) {
                menu = candidate;
                break;
            }
        }
        if (!menu) menu = menuBar->addMenu(title);
        // Reports name a menu by this number, so SetMenuItem and DestroyMenuItem can act only on
        // menus registered here.
        MenusById.insert(m->menuNumber, menu);
        for (const EditorMenuItem* item = m->items; *item->text; ++item) {
            QAction* action = MakeAction(menu, QString::fromLatin1(item->text),
                                         QString::fromLatin1(item->shortcut), item->id);
            // An entry with a submenu has command 0 and merely opens it. The entries inside go
            // through MakeAction with their own numbers, so check and enable reports reach them as
            // well.
            if (item->subItems) {
                auto* sub = new QMenu(menu);
                for (const EditorSubMenuItem* s = item->subItems; *s->text; ++s) {
                    sub->addAction(MakeAction(sub, QString::fromLatin1(s->text),
                                              QString::fromLatin1(s->shortcut), s->id));
                }
                action->setMenu(sub);
            }
            menu->addAction(action);
        }
    }
}

bool CaldrithInterface::Start(QWidget* mainWindow, QWidget* hostWidget) {
    // The window number is filled in before Arguments is appended, so a "%1" within a file name is
    // left alone. winId() creates the native window if there is none yet.
    const QString commandLine = QStringLiteral("libcaldrith.so -director.hwnd=%1").arg(mainWindow->winId()) +
                                Arguments;
    Editor = caldrith::SciTEDllInterface::InitSciTE(mainWindow, hostWidget, commandLine, &CopyDataCallback);
    return Editor != nullptr;
}

void CaldrithInterface::CopyDataCallback(const caldrith::CopyData* data) {
    if (!instance_ || !data || !data->data) return;
    // Copies exactly size bytes, since the data need not end in a zero byte; if it does hold one,
    // the text stops there.
    QByteArray bytes(data->data, static_cast<qsizetype>(data->size));
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    const QString text = QString::fromUtf8(bytes);
    // Splits at the first colon only, so the argument may hold colons itself:
    // "director:openproject /a:b" gives "director" and "openproject /a:b". A text without a colon
    // is ignored.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return;
    instance_->OnDirectorMessage(text.left(colon), text.mid(colon + 1));
}

// The base class gets each report first, and what it handles goes no further. True means that the
// command is known, not that its argument was usable: the handlers drop malformed arguments
// silently.
bool CaldrithInterface::OnDirectorMessage(const QString& command, const QString& argument) {
    if (projects::SciTEInterface::OnDirectorMessage(command, argument)) return true;
    if (command == QLatin1String("closing")) {
        QCoreApplication::quit();
    } else if (command == QLatin1String("identity")) {
        SetIdentity(argument);
    } else if (command == QLatin1String("checkmenuitem") || command == QLatin1String("enablemenuitem")) {
        CheckOrEnableMenuItem(command, argument);
    } else if (command == QLatin1String("checkmenuradioitem")) {
        CheckMenuRadioItem(argument);
    } else if (command == QLatin1String("setmenuitem")) {
        SetMenuItem(argument);
    } else if (command == QLatin1String("destroymenuitem")) {
        DestroyMenuItem(argument);
    } else if (command == QLatin1String("director")) {
        DirectorRequest(argument);
    } else {
        return false;
    }
    return true;
}

void CaldrithInterface::SetIdentity(const QString& argument) {
    // An unreadable number resets the window to 0 instead of keeping the former one.
    DirectorWindow = ReadNumber(argument).value_or(0);
}

void CaldrithInterface::DirectorRequest(const QString& argument) {
    // The blank belongs to the prefix, and all that follows it is the file name, so names with
    // blanks arrive whole.
    const QString prefix = QStringLiteral("openproject ");
    if (argument.startsWith(prefix) && openProject) openProject(argument.mid(prefix.size()));
}

// The argument is "T," or "F," and a command number: "T,416" checks or enables "&Read-Only",
// "F,416" does the reverse. Other forms and numbers without an action change nothing.
void CaldrithInterface::CheckOrEnableMenuItem(const QString& command, const QString& argument) {
    bool on = false;
    if (argument.startsWith(QLatin1String("T,"))) {
        on = true;
    } else if (!argument.startsWith(QLatin1String("F,"))) {
        return;
    }
    const std::optional<unsigned> id = ReadNumber(argument.mid(2));
    if (!id || !ActionsById.contains(*id)) return;
    QAction* action = ActionsById.value(*id);
    if (command == QLatin1String("checkmenuitem")) {
        // An action shows a check mark only once it is checkable, and MakeAction does not make it
        // so.
        action->setCheckable(true);
        action->setChecked(on);
    } else {
        action->setEnabled(on);
    }
}

// The argument holds the first, last and checked numbers of a range: "430,432,431" marks "&CR"
// among the three line end entries and clears the mark of the others.
void CaldrithInterface::CheckMenuRadioItem(const QString& argument) {
    const std::optional<std::vector<unsigned>> numbers = ReadNumbers(argument.split(QLatin1Char(',')));
    if (!numbers || numbers->size() != 3) return;
    const unsigned first = (*numbers)[0];
    const unsigned last = (*numbers)[1];
    const unsigned checked = (*numbers)[2];
    // Besides refusing odd input, this guarantees that the range below holds at least the checked
    // action, so the loop finds a group or a parent for a new one.
    if (checked < first || checked > last || !ActionsById.contains(checked)) return;
    // QMap keeps its keys sorted, so the two bounds enclose just the existing actions of the
    // range, and gaps in the numbering do no harm.
    const auto begin = ActionsById.lowerBound(first);
    const auto end = ActionsById.upperBound(last);
    QActionGroup* group = nullptr;
    QObject* parent = nullptr;
    for (auto it = begin; it != end; ++it) {
        // Reuses the group from an earlier report on these actions; otherwise each report would
        // create another.
        if ((*it)->actionGroup()) {
            group = (*it)->actionGroup();
            break;
        }
        parent = (*it)->parent();
    }
    if (!group) group = new QActionGroup(parent);
    for (auto it = begin; it != end; ++it) group->addAction(*it);
    QAction* action = ActionsById.value(checked);
    // The group is exclusive by default, so checking this action unchecks the one checked before.
    action->setCheckable(true);
    action->setChecked(true);
}

// The argument is a menu number and a command: "5,460" removes one entry of the Options menu,
// while "6,0" takes the whole Language menu off the menu bar.
void CaldrithInterface::DestroyMenuItem(const QString& argument) {
    const std::optional<std::vector<unsigned>> numbers = ReadNumbers(argument.split(QLatin1Char(',')));
    if (!numbers || numbers->size() != 2 || !MenusById.contains((*numbers)[0])) return;
    QMenu* menu = MenusById.value((*numbers)[0]);
    const unsigned command = (*numbers)[1];
    if (command == 0) {
        if (MenuBar) MenuBar->removeAction(menu->menuAction());
        // With its number gone, later reports for this menu are ignored. The QMenu object itself
        // is not deleted.
        MenusById.remove((*numbers)[0]);
        return;
    }
    if (!ActionsById.contains(command)) return;
    menu->removeAction(ActionsById.value(command));
    ActionsById.remove(command);
}

// Finds the entry of menu that opens the submenu more. Null, when there is no such submenu yet,
// makes insertAction in SetMenuItem append at the end.
QAction* CaldrithInterface::MoreAction(QMenu* menu, QMenu* more) {
    if (!more) return nullptr;
    for (QAction* a : menu->actions()) {
        if (a->menu() == more) return a;
    }
    return nullptr;
}

// Creates the "More" submenu on first use and stores it through the reference in the caller's
// member, so later calls return the same one.
QMenu* CaldrithInterface::MoreMenu(QMenu* menu, QMenu*& more) {
    if (!more) {
        QAction* action = MakeAction(menu, QStringLiteral("More"), QString(), 0);
        more = new QMenu(menu);
        action->setMenu(more);
        menu->addAction(action);
    }
    return more;
}

void CaldrithInterface::SetMenuItem(const QString& argument) {
    // menu, position, command, then the text (which may hold commas itself).
    const QStringList fields = argument.split(QLatin1Char(','));
    if (fields.size() < 4) return;
    // All three numbers must be readable, even the position that the Options and Language menus do
    // not use; otherwise the report is dropped.
    const std::optional<std::vector<unsigned>> numbers = ReadNumbers(fields.mid(0, 3));
    if (!numbers) return;
    const unsigned menuNumber = (*numbers)[0];
    const unsigned position = (*numbers)[1];
    const unsigned command = (*numbers)[2];
    const QString text = fields.mid(3).join(QLatin1Char(','));

    // "\t" separates caption and shortcut; "\\" is one backslash; other backslashes stay.
    QString caption;
    // For the fields "&1 a,b.txt\tF9" the caption becomes "&1 a,b.txt" and the shortcut "F9". The
    // shortcut is the unchanged rest of the text.
    QString shortcut;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            if (text[i + 1] == QLatin1Char('t')) {
                shortcut = text.mid(i + 2);
                break;
            }
            if (text[i + 1] == QLatin1Char('\\')) {
                caption += QLatin1Char('\\');
                // Steps over the second backslash. In "C:\\temp" it would otherwise pair with the
                // "t" and begin a shortcut, instead of giving "C:\temp".
                ++i;
                continue;
            }
        }
        caption += text[i];
    }

    if (!MenusById.contains(menuNumber)) return;
    QMenu* target = MenusById.value(menuNumber);
    QAction* before = nullptr;
    // The editor's position is not used here. "Open cpp.properties" goes into the "More" submenu,
    // while the three exceptions and all other captions go directly into the menu, ahead of
    // "More", which thus stays last.
    if (menuNumber == static_cast<unsigned>(caldrith::kOptionsMenu)) {
        const bool properties = caption.startsWith(QLatin1String("Open ")) &&
                                caption.endsWith(QLatin1String(".properties")) &&
                                caption != QLatin1String("Open vqbasic.properties") &&
                                caption != QLatin1String("Open asn1.properties") &&
                                caption != QLatin1String("Open others.properties");
        if (properties) {
            target = MoreMenu(target, PropertiesMoreMenu);
        } else {
            before = MoreAction(target, PropertiesMoreMenu);
        }
    } else if (menuNumber == static_cast<unsigned>(caldrith::kLanguageMenu)) {
        // The reverse of the Options rule: only these three languages stand in the menu itself,
        // and each other caption goes into "More".
        const bool named = caption == QLatin1String("&VQ-Basic") || caption == QLatin1String("Text") ||
                           caption == QLatin1String("ASN.1");
        if (!named) {
            target = MoreMenu(target, LanguagesMoreMenu);
        } else {
            before = MoreAction(target, LanguagesMoreMenu);
        }
    } else {
        const QList<QAction*> actions = target->actions();
        // In a menu of four actions, position 2 inserts before the third, and position 4 or higher
        // leaves before null, which appends.
        if (position < static_cast<unsigned>(actions.size())) before = actions[static_cast<qsizetype>(position)];
    }
    // A number reported again gets a new action, so the old one leaves the target menu first;
    // otherwise the menu would list the command twice.
    if (ActionsById.contains(command)) {
        target->removeAction(ActionsById.value(command));
        ActionsById.remove(command);
    }
    QAction* action = MakeAction(target, caption, shortcut, command);
    ActionsById.insert(command, action);
    target->insertAction(before, action);
}

SciTEHostWidget::SciTEHostWidget(QWidget* parent) : QWidget(parent) {}

// Keeps the editor's window filling this widget. The Editor pointer is this widget's own, separate
// from the one that Start sets, and while it is null nothing but the widget itself is resized.
void SciTEHostWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (Editor && Editor->EditorWindow()) {
        Editor->EditorWindow()->setGeometry(0, 0, width(), height());
        Editor->EditorWindow()->update();
    }
}

}  // namespace devenv
