/*
 * Builds the debugger's main window by hand: actions first, then the central source area, the
 * menus, the docks for I/O, call stack and watches, and the tool bar. SetUp creates the objects
 * and keeps pointers to them in the form, while Qt parents own them. Menus and tool bar share the
 * same action objects, so enabling or ticking one shows in both places. SetTexts comes last and
 * gives the finished objects their captions, tips and shortcuts, so it depends on every pointer it
 * uses being set. No signals are connected here.
 */
#include "debugwindows/MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "debugwindows/CallStackTree.h"
#include "debugwindows/BreakpointColumn.h"
#include "debugwindows/FastTextEdit.h"
#include "debugwindows/IOWindow.h"
#include "debugwindows/SourceView.h"
#include "debugwindows/WatchesTree.h"
#include "guikit/Icons.h"

namespace debugwindows {

// Rich text for the tool tip of the I/O window. The rows repeat the colour values of iocolour in
// IOTraffic.h, such as A04000 for the command header, so a colour changed there must be changed
// here as well. The last line refers to the switch that IOWindowEdit adds to its context menu.
const char* const kIOColourLegend =
    "<caption align=center><strong>Colour Codes</strong><tr style=\"color:#FF0000;\"><td width=\"75\">3B DB 18 FF"
    "</td><td>Answer to Reset</td></tr><tr style=\"color:#808080;\"><td >00 40 3F</td><td>Protocol bytes</td>"
    "</tr><tr style=\"color:#A04000;\"><td>C0 08 11 51</td><td>CLA INS P1 P2 Lc...Le</td></tr><tr style=\""
    "color:#008000;\"><td>01 23 45 67</td><td>Command data</td></tr><tr style=\"color:#000080;\"><td>89 AB CD EF"
    "</td><td>Response data</td></tr><tr style=\"color:#00A0C0;\"><td>90 00</td><td>SW1-SW2</td></tr></table>"
    "<p align=center>Right-click to deactivate this ToolTip</p>";

namespace {

// The window is the action's parent and deletes it. The object name lets findChild and style
// sheets reach the action; the visible text is left empty until SetTexts. An action made without
// checkable ignores setChecked.
QAction* NewAction(QMainWindow* window, const char* name, bool checkable = false) {
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(checkable);
    return action;
}

// The kit's own icons stand for the run and step pictures.
void SetIcon(QAction* action, const char* kitIcon) { action->setIcon(guikit::KitIcon(QString::fromLatin1(kitIcon))); }

// "MainWindow" is the translation context and, with the English text, forms the lookup key.
// Changing either loses an existing translation; without a match the English text comes back
// unchanged.
QString Tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// The TypeWriter hint steers Qt to another fixed-pitch font where Courier is not installed, and
// kerning is off so that columns stay aligned. A pointSize of zero or less, as with the default
// -1, keeps the size the widget already has.
void SetCourier(QWidget* widget, int pointSize = -1) {
    QFont font = widget->font();
    font.setFamily(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setKerning(false);
    if (pointSize > 0) font.setPointSize(pointSize);
    widget->setFont(font);
}

}  // namespace

// Meant to run once per window, since a second call would create a second set of actions, menus
// and docks and overwrite the pointers to the first. The context goes to the source area, the I/O
// window and both trees, the links to the source area alone.
void MainForm::SetUp(QMainWindow* window, WindowContext& context, SourceViewLinks& links) {
    // A name the caller has already given is kept.
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(460, 460);
    window->setIconSize(QSize(16, 16));
    // Must precede the docks, which copy the window's icon when they are created.
    window->setWindowIcon(guikit::KitIcon(QStringLiteral("card")));

    actionNew = NewAction(window, "actionNew");
    actionOpen = NewAction(window, "actionOpen");
    actionSave = NewAction(window, "actionSave");
    actionSaveAs = NewAction(window, "actionSaveAs");
    actionEdit = NewAction(window, "actionEdit");
    actionEditSource = NewAction(window, "actionEditSource");
    actionCompile = NewAction(window, "actionCompile");
    actionExit = NewAction(window, "actionExit");
    actionSourceFile = NewAction(window, "actionSourceFile");
    actionProcedure = NewAction(window, "actionProcedure");
    actionExecutionPoint = NewAction(window, "actionExecutionPoint");
    // Checkable actions carry a tick in the menu. They start unticked here, so code that shows or
    // hides a view has to set the tick itself.
    actionPCode = NewAction(window, "actionPCode", true);
    actionWatches = NewAction(window, "actionWatches", true);
    actionCallStack = NewAction(window, "actionCallStack", true);
    actionIO = NewAction(window, "actionIO", true);
    actionFreeMemory = NewAction(window, "actionFreeMemory", true);
    actionRun = NewAction(window, "actionRun");
    SetIcon(actionRun, "run");
    // Set on the action itself, this overrides an application-wide setting that hides icons in
    // menus. The step actions have no such override and follow the application.
    actionRun->setIconVisibleInMenu(true);
    actionStepOver = NewAction(window, "actionStepOver");
    SetIcon(actionStepOver, "step-over");
    actionStepInto = NewAction(window, "actionStepInto");
    SetIcon(actionStepInto, "step-into");
    actionStepOutOf = NewAction(window, "actionStepOutOf");
    SetIcon(actionStepOutOf, "step-out");
    actionStepToCard = NewAction(window, "actionStepToCard");
    SetIcon(actionStepToCard, "card");
    actionRunToCursor = NewAction(window, "actionRunToCursor");
    SetIcon(actionRunToCursor, "run-to-cursor");
    actionRestart = NewAction(window, "actionRestart");
    SetIcon(actionRestart, "restart");
    actionPause = NewAction(window, "actionPause");
    SetIcon(actionPause, "pause");
    actionEvaluate = NewAction(window, "actionEvaluate");
    actionProgramSettings = NewAction(window, "actionProgramSettings");
    actionSelvandorManual = NewAction(window, "actionSelvandorManual");
    actionAboutDebugger = NewAction(window, "actionAboutDebugger");
    actionRemoveCard = NewAction(window, "actionRemoveCard");
    actionDownloadToCard = NewAction(window, "actionDownloadToCard");
    actionCOM1 = NewAction(window, "actionCOM1");
    actionCOM2 = NewAction(window, "actionCOM2");
    actionCOM3 = NewAction(window, "actionCOM3");
    actionCOM4 = NewAction(window, "actionCOM4");
    actionCOM201 = NewAction(window, "actionCOM201");
    actionCOM202 = NewAction(window, "actionCOM202");
    actionCOM203 = NewAction(window, "actionCOM203");
    actionCOM204 = NewAction(window, "actionCOM204");
    actionCOM251_RF = NewAction(window, "actionCOM251_RF");
    actionCOM252_RF = NewAction(window, "actionCOM252_RF");
    actionCOM253_RF = NewAction(window, "actionCOM253_RF");
    actionCOM254_RF = NewAction(window, "actionCOM254_RF");
    actionLocalVariables = NewAction(window, "actionLocalVariables");
    actionStepToTerminal = NewAction(window, "actionStepToTerminal");
    SetIcon(actionStepToTerminal, "reader");
    // No QActionGroup joins these three, so ticking one does not untick the others; their handler
    // has to keep a single tick. The automatic choice is ticked at the start.
    actionViewRegistersShow = NewAction(window, "actionViewRegistersShow", true);
    actionViewRegistersHide = NewAction(window, "actionViewRegistersHide", true);
    actionViewRegistersAuto = NewAction(window, "actionViewRegistersAuto", true);
    actionViewRegistersAuto->setChecked(true);
    actionZoomIn = NewAction(window, "actionZoomIn");
    actionZoomOut = NewAction(window, "actionZoomOut");
    actionRestoreDefaultZoom = NewAction(window, "actionRestoreDefaultZoom");
    actionFileSystem = NewAction(window, "actionFileSystem", true);
    actionAboutQt = NewAction(window, "actionAboutQt");
    actionEditCurrentFile = NewAction(window, "actionEditCurrentFile");
    actionCOMPort = NewAction(window, "actionCOMPort");
    actionAddApp = NewAction(window, "actionAddApp");
    actionLoadAllApps = NewAction(window, "actionLoadAllApps");
    actionEnvironment = NewAction(window, "actionEnvironment");
    actionUnloadAll = NewAction(window, "actionUnloadAll");

    // Auto-repeat is off for the actions up to About; a held key repeats no run or step.
    for (QAction* a : {actionNew, actionOpen, actionSave, actionSaveAs, actionEdit, actionEditSource,
                       actionCompile, actionExit, actionSourceFile, actionProcedure, actionExecutionPoint,
                       actionPCode, actionWatches, actionCallStack, actionIO, actionFreeMemory, actionRun,
                       actionStepOver, actionStepInto, actionStepOutOf, actionStepToCard, actionRunToCursor,
                       actionRestart, actionPause, actionEvaluate, actionProgramSettings,
                       actionSelvandorManual, actionAboutDebugger})
        a->setAutoRepeat(false);
    // The run keys work in every window of the program (the Evaluate and free-memory windows).
    for (QAction* a : {actionRun, actionStepOver, actionStepInto, actionStepOutOf, actionStepToCard,
                       actionRunToCursor, actionRestart, actionPause, actionEvaluate, actionSelvandorManual})
        a->setShortcutContext(Qt::ApplicationShortcut);

    // Central area: the source area (mark column, line numbers and source side by side).
    mainWidget = new QWidget(window);
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    mainWidget->setMinimumSize(250, 250);
    // Constructing the layout with mainWidget as parent also installs it there, so no setLayout
    // call is needed. The docks' layouts below work the same way.
    verticalLayout = new QVBoxLayout(mainWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(4, 4, 4, 4);
    SourceScrollArea = new VQSourceScrollArea(context, links, mainWidget);
    // palette() returns a copy, so the changes take effect only through the setPalette call below.
    // White is set for the active, inactive and disabled groups alike; otherwise the background
    // could change when the window loses focus or the area is disabled.
    QPalette white = SourceScrollArea->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setBrush(group, QPalette::Base, Qt::white);
        white.setBrush(group, QPalette::Window, Qt::white);
    }
    SourceScrollArea->setPalette(white);
    SourceScrollArea->setFrameShape(QFrame::StyledPanel);
    SourceScrollArea->setLineWidth(1);
    // These four widgets come from the scroll area and are not created here. The form keeps the
    // pointers for direct access, and they are valid no longer than the widgets behind them.
    BreakpointWindow = SourceScrollArea->BreakpointWindow();
    LineNumberWindow = SourceScrollArea->LineNumberWindow();
    SourceWindow = SourceScrollArea->SourceWindow();
    RegisterLine = SourceScrollArea->RegisterLabel();
    // The casts give both list elements one type, which the range loop needs to deduce its list.
    // Line numbers and source get the same font so that their rows line up.
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(LineNumberWindow), static_cast<QPlainTextEdit*>(SourceWindow)}) {
        SetCourier(view);
        // Mouse events of a text edit arrive at its viewport, so the cursor shape is set there and
        // not on the outer widget.
        view->viewport()->setCursor(Qt::IBeamCursor);
        view->setAcceptDrops(false);
    }
    // A click on the line numbers leaves the keyboard focus where it was, so key presses keep
    // going to the source view or another widget.
    LineNumberWindow->setFocusPolicy(Qt::NoFocus);
    // The line numbers are generated text, and an undo history for them would only cost memory.
    LineNumberWindow->setUndoRedoEnabled(false);
    // With this policy the view does not handle the context menu event itself, and Qt passes it on
    // to the parent widget.
    SourceWindow->setContextMenuPolicy(Qt::NoContextMenu);
    SourceWindow->setCursorWidth(2);
    // Must follow the loop above: before it, SourceWindow would still have its default font and
    // the register line would not match the source.
    RegisterLine->setFont(SourceWindow->font());
    verticalLayout->addWidget(SourceScrollArea);
    // The main window takes ownership of mainWidget and everything inside it.
    window->setCentralWidget(mainWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // The parent settles ownership only. A menu becomes visible where its menuAction() is added,
    // which happens further down, so creation order here does not decide the order on screen.
    auto menu = [&](const char* name, QWidget* parent) {
        auto* m = new QMenu(parent);
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    menuFile = menu("menuFile", menuBar);
    menuApplication = menu("menuApplication", menuBar);
    menuView = menu("menuView", menuBar);
    menuRegisters = menu("menuRegisters", menuView);
    menuZoom = menu("menuZoom", menuView);
    menuRun = menu("menuRun", menuBar);
    menuCard = menu("menuCard", menuBar);
    menuInsertCard = menu("menuInsertCard", menuCard);
    menuSettings = menu("menuSettings", menuBar);
    menuHelp = menu("menuHelp", menuBar);
    window->setMenuBar(menuBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    // Makes a dock with an empty contents widget and returns the dock; the contents come back
    // through the reference, so the caller's member is ready for a layout right after the call.
    // The contents are created without a parent because setWidget hands them to the dock.
    auto dock = [&](const char* name, const char* contentsName, Qt::DockWidgetArea area, QWidget*& contents) {
        auto* d = new QDockWidget(window);
        // QMainWindow::saveState and restoreState recognise docks and tool bars by object name, so
        // the names must be unique and stay the same if saved layouts are to be restored.
        d->setObjectName(QString::fromLatin1(name));
        d->setWindowIcon(window->windowIcon());
        contents = new QWidget();
        contents->setObjectName(QString::fromLatin1(contentsName));
        d->setWidget(contents);
        window->addDockWidget(area, d);
        return d;
    };
    // The I/O dock and the call stack dock below share the right area, and the order of the calls
    // gives their initial order there. Watches goes to the bottom.
    dockWidgetIO = dock("dockWidgetIO", "dockWidgetContentsIO", Qt::RightDockWidgetArea, dockWidgetContentsIO);
    horizontalLayout_4 = new QHBoxLayout(dockWidgetContentsIO);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(6);
    horizontalLayout_4->setContentsMargins(4, 4, 4, 4);
    IOWindow = new IOWindowEdit(context, dockWidgetContentsIO);
    IOWindow->setObjectName(QStringLiteral("IOWindow"));
    SetCourier(IOWindow);
    // IOWindowEdit's constructor already applies this and the next two settings, so repeating them
    // changes nothing.
    IOWindow->setUndoRedoEnabled(false);
    IOWindow->setLineWrapMode(QPlainTextEdit::NoWrap);
    IOWindow->setReadOnly(true);
    horizontalLayout_4->addWidget(IOWindow);

    dockWidgetCallStack = dock("dockWidgetCallStack", "dockWidgetContentsCallStack", Qt::RightDockWidgetArea,
                               dockWidgetContentsCallStack);
    verticalLayout_2 = new QVBoxLayout(dockWidgetContentsCallStack);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(4, 4, 4, 4);
    // Created before the tree because the tree's constructor takes it. Tristate adds a partially
    // checked state, so code reading the box should use checkState(): isChecked() returns true for
    // the partial state as well.
    CallStackHexCheckBox = new QCheckBox(dockWidgetContentsCallStack);
    CallStackHexCheckBox->setObjectName(QStringLiteral("CallStackHexCheckBox"));
    CallStackHexCheckBox->setTristate(true);
    verticalLayout_2->addWidget(CallStackHexCheckBox);
    CallStackWindow = new CallStackTree(context, CallStackHexCheckBox, dockWidgetContentsCallStack);
    CallStackWindow->setObjectName(QStringLiteral("CallStackWindow"));
    CallStackWindow->header()->setVisible(false);
    // The header is hidden but still governs the column widths. Without stretching, the last
    // column keeps its own width and long entries can be reached by scrolling sideways.
    CallStackWindow->header()->setStretchLastSection(false);
    SetCourier(CallStackWindow, 8);
    CallStackWindow->setRootIsDecorated(true);
    // Lets the tree take the height of one row for the rest and skip measuring them, which is
    // faster with many entries. It holds only while rows are equally high, so no item may get a
    // second line or a larger font.
    CallStackWindow->setUniformRowHeights(true);
    CallStackWindow->setAnimated(true);
    CallStackWindow->setAllColumnsShowFocus(true);
    // A double click no longer opens or closes a branch, which leaves it free for another use; the
    // branch arrows still work.
    CallStackWindow->setExpandsOnDoubleClick(false);
    verticalLayout_2->addWidget(CallStackWindow);

    dockWidgetWatches = dock("dockWidgetWatches", "dockWidgetContentsWatches", Qt::BottomDockWidgetArea,
                             dockWidgetContentsWatches);
    verticalLayout_3 = new QVBoxLayout(dockWidgetContentsWatches);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setContentsMargins(4, 4, 4, 4);
    // As with the call stack, the box has to exist before the tree that is given it.
    WatchesHexCheckBox = new QCheckBox(dockWidgetContentsWatches);
    WatchesHexCheckBox->setObjectName(QStringLiteral("WatchesHexCheckBox"));
    WatchesHexCheckBox->setTristate(true);
    verticalLayout_3->addWidget(WatchesHexCheckBox);
    WatchesWindow = new WatchesTree(context, WatchesHexCheckBox, dockWidgetContentsWatches);
    WatchesWindow->setObjectName(QStringLiteral("WatchesWindow"));
    WatchesWindow->header()->setVisible(false);
    SetCourier(WatchesWindow, 8);
    // No click or key opens an editor by itself; editing starts only when code calls edit() on an
    // item.
    WatchesWindow->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WatchesWindow->setUniformRowHeights(true);
    WatchesWindow->setAnimated(true);
    WatchesWindow->setAllColumnsShowFocus(true);
    WatchesWindow->setExpandsOnDoubleClick(false);
    verticalLayout_3->addWidget(WatchesWindow);

    toolBar = new QToolBar(window);
    // Like the dock names, this name identifies the tool bar in a saved window layout.
    toolBar->setObjectName(QStringLiteral("toolBar"));
    window->addToolBar(Qt::TopToolBarArea, toolBar);

    // The order of these calls is the order of the menus on the bar. menuAction() is the entry
    // that opens a menu, and the submenus for registers, zoom and card insertion are attached
    // through it in the same way.
    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuApplication->menuAction());
    menuBar->addAction(menuView->menuAction());
    menuBar->addAction(menuRun->menuAction());
    menuBar->addAction(menuCard->menuAction());
    menuBar->addAction(menuSettings->menuAction());
    menuBar->addAction(menuHelp->menuAction());
    // The actions are shared, not copied. Removing one from a menu does not delete it, and its
    // shortcut works as long as it remains on some widget that is in use.
    menuFile->addActions({actionNew, actionOpen, actionSave, actionSaveAs});
    menuFile->addSeparator();
    menuFile->addActions({actionEditCurrentFile, actionEdit, actionEditSource});
    menuFile->addSeparator();
    menuFile->addAction(actionCompile);
    menuFile->addSeparator();
    menuFile->addAction(actionExit);
    menuApplication->addActions({actionAddApp, actionLoadAllApps, actionUnloadAll});
    menuView->addActions({actionSourceFile, actionProcedure, actionExecutionPoint});
    menuView->addSeparator();
    menuView->addActions({actionWatches, actionLocalVariables, actionCallStack});
    menuView->addSeparator();
    menuView->addActions({actionIO, actionFileSystem, actionFreeMemory});
    menuView->addSeparator();
    menuView->addAction(actionPCode);
    menuView->addAction(menuRegisters->menuAction());
    menuView->addAction(menuZoom->menuAction());
    menuRegisters->addActions({actionViewRegistersShow, actionViewRegistersHide, actionViewRegistersAuto});
    menuZoom->addActions({actionZoomIn, actionZoomOut, actionRestoreDefaultZoom});
    menuRun->addAction(actionRun);
    menuRun->addSeparator();
    // The tool bar below offers the same steps but puts Step to Terminal before Step to Card, so a
    // new step has to be placed in both lists.
    menuRun->addActions({actionStepOver, actionStepInto, actionStepOutOf, actionStepToCard, actionStepToTerminal,
                         actionRunToCursor, actionRestart});
    menuRun->addSeparator();
    menuRun->addAction(actionPause);
    menuRun->addSeparator();
    menuRun->addAction(actionEvaluate);
    menuCard->addAction(menuInsertCard->menuAction());
    menuCard->addAction(actionRemoveCard);
    menuCard->addSeparator();
    menuCard->addAction(actionDownloadToCard);
    // The separators split the ports into three groups: COM1 to COM4, COM201 to COM204, and the RF
    // ports COM251 to COM254.
    menuInsertCard->addActions({actionCOM1, actionCOM2, actionCOM3, actionCOM4});
    menuInsertCard->addSeparator();
    menuInsertCard->addActions({actionCOM201, actionCOM202, actionCOM203, actionCOM204});
    menuInsertCard->addSeparator();
    menuInsertCard->addActions({actionCOM251_RF, actionCOM252_RF, actionCOM253_RF, actionCOM254_RF});
    menuSettings->addActions({actionCOMPort, actionProgramSettings, actionEnvironment});
    menuHelp->addActions({actionSelvandorManual, actionAboutDebugger, actionAboutQt});
    // The tool bar holds the run, step, restart and pause actions. Evaluate is left to the Run
    // menu and F10.
    toolBar->addAction(actionRun);
    toolBar->addSeparator();
    toolBar->addActions({actionStepOver, actionStepInto, actionStepOutOf, actionStepToTerminal, actionStepToCard,
                         actionRunToCursor, actionRestart});
    toolBar->addSeparator();
    toolBar->addAction(actionPause);

    // Last on purpose: SetTexts dereferences the actions, menus, docks and check boxes made above
    // and would hit unset pointers if called earlier.
    SetTexts(window);
}

// Creates nothing and only assigns texts, tips and shortcuts, so it can run again after a new
// translator is installed. Anything added in SetUp that shows text needs its line here, or it
// appears blank.
void MainForm::SetTexts(QMainWindow* window) {
    window->setWindowTitle(Tr("VQMDForm"));
    // The letter after & is the key that picks the entry in an open menu, and it should be unique
    // within that menu. File uses N, O, S, A, E, d, i, C and x, so a new entry there needs a
    // different letter.
    actionNew->setText(Tr("&New"));
    actionOpen->setText(Tr("&Open..."));
    actionSave->setText(Tr("&Save"));
    actionSaveAs->setText(Tr("Save &As..."));
    actionEdit->setText(Tr("E&dit..."));
    actionEditSource->setText(Tr("Ed&it Source"));
    actionCompile->setText(Tr("&Compile..."));
    actionExit->setText(Tr("E&xit"));
    actionSourceFile->setText(Tr("&Source File"));
    actionProcedure->setText(Tr("&Procedure"));
    actionExecutionPoint->setText(Tr("&Execution Point"));
    actionPCode->setText(Tr("P-&Code"));
    actionWatches->setText(Tr("&Watches"));
    actionCallStack->setText(Tr("C&all Stack"));
    actionIO->setText(Tr("&I/O"));
    actionFreeMemory->setText(Tr("&Free Memory"));
    // Sets caption, tip and key together. The tip repeats the key as plain text, so a changed key
    // has to be edited in both arguments. The tags make Qt show the tip as rich text, with the key
    // in green. Caption and tip go through translation, the key does not.
    auto run = [](QAction* a, const char* text, const char* tip, const char* key) {
        a->setText(Tr(text));
        a->setToolTip(Tr(tip));
        a->setShortcut(QKeySequence(QString::fromLatin1(key)));
    };
    // F2 to F10 are taken by these nine actions and F1 by the manual. SetUp gives most of them,
    // the manual included, application-wide scope, so reusing a key elsewhere makes it ambiguous
    // and Qt triggers neither action.
    run(actionRun, "&Run", "Run <span style=\"color:#00A000;\">F9", "F9");
    run(actionStepOver, "Step &Over", "Step Over <span style=\"color:#00A000;\">F8", "F8");
    run(actionStepInto, "Step &Into", "Step Into <span style=\"color:#00A000;\">F7", "F7");
    run(actionStepOutOf, "Step O&ut Of", "Step Out Of <span style=\"color:#00A000;\">F6", "F6");
    run(actionStepToCard, "Step to C&ard", "Step to Card <span style=\"color:#00A000;\">F5", "F5");
    run(actionRunToCursor, "Run to &Cursor", "Run to Cursor <span style=\"color:#00A000;\">F4", "F4");
    run(actionRestart, "Re&start", "Restart <span style=\"color:#00A000;\">F3", "F3");
    run(actionPause, "&Pause", "Pause <span style=\"color:#00A000;\">F2", "F2");
    run(actionEvaluate, "E&valuate...", "Evaluate <span style=\"color:#00A000;\">F10", "F10");
    actionProgramSettings->setText(Tr("Placeholder"));
    actionProgramSettings->setIconText(Tr("Placeholder"));
    actionSelvandorManual->setText(Tr("Selvandor &Manual"));
    actionSelvandorManual->setShortcut(QKeySequence(QStringLiteral("F1")));
    actionAboutDebugger->setText(Tr("About VQMD????..."));
    actionRemoveCard->setText(Tr("&Remove from Virtual Reader"));
    actionDownloadToCard->setText(Tr("&Download to Real Card..."));
    actionCOM1->setText(Tr("COM1"));
    actionCOM2->setText(Tr("COM2"));
    actionCOM3->setText(Tr("COM3"));
    actionCOM4->setText(Tr("COM4"));
    actionCOM201->setText(Tr("COM201"));
    actionCOM202->setText(Tr("COM202"));
    actionCOM203->setText(Tr("COM203"));
    actionCOM204->setText(Tr("COM204"));
    actionCOM251_RF->setText(Tr("COM251 (RF)"));
    actionCOM252_RF->setText(Tr("COM252 (RF)"));
    actionCOM253_RF->setText(Tr("COM253 (RF)"));
    actionCOM254_RF->setText(Tr("COM254 (RF)"));
    actionLocalVariables->setText(Tr("&Local Variables"));
    // No shortcut: F5 belongs to Step to Card; the card debugger gives it to this action.
    actionStepToTerminal->setText(Tr("Step to &Terminal"));
    actionStepToTerminal->setToolTip(Tr("Step to Terminal <span style=\"color:#0000A0;\">F5"));
    actionViewRegistersShow->setText(Tr("&Show"));
    actionViewRegistersShow->setToolTip(Tr("Show"));
    actionViewRegistersHide->setText(Tr("&Hide"));
    actionViewRegistersHide->setToolTip(Tr("Hide"));
    actionViewRegistersAuto->setText(Tr("Show with &P-Code only"));
    actionViewRegistersAuto->setToolTip(Tr("Show with P-Code only"));
    actionZoomIn->setText(Tr("Zoom &In (Ctrl+Mouse Wheel Up)"));
    // In "Ctrl++" the first plus is the separator and the second is the key itself; "Ctrl+-" below
    // is read in the same way.
    actionZoomIn->setShortcut(QKeySequence(QStringLiteral("Ctrl++")));
    actionZoomOut->setText(Tr("Zoom &Out (Ctrl+Mouse Wheel Down)"));
    actionZoomOut->setShortcut(QKeySequence(QStringLiteral("Ctrl+-")));
    actionRestoreDefaultZoom->setText(Tr("&Restore Default Zoom"));
    actionRestoreDefaultZoom->setShortcut(QKeySequence(QStringLiteral("Ctrl+/")));
    // The marked letter is y because S and F already belong to Source File and Free Memory in the
    // View menu.
    actionFileSystem->setText(Tr("File S&ystem"));
    actionAboutQt->setText(Tr("About &Qt..."));
    actionEditCurrentFile->setText(Tr("&Edit Current File"));
    actionCOMPort->setText(Tr("COM &Port"));
    actionAddApp->setText(Tr("&Add..."));
    actionLoadAllApps->setText(Tr("&Load All"));
    actionEnvironment->setText(Tr("Environment..."));
    actionUnloadAll->setText(Tr("&Unload All"));

    // A menu's title is also the text of its menuAction(), so these calls caption the entries on
    // the menu bar and the submenu entries.
    menuFile->setTitle(Tr("&File"));
    menuApplication->setTitle(Tr("&Application"));
    menuView->setTitle(Tr("&View"));
    menuRegisters->setTitle(Tr("&Registers"));
    menuZoom->setTitle(Tr("&Zoom"));
    menuRun->setTitle(Tr("&Run"));
    menuCard->setTitle(Tr("&Card"));
    menuInsertCard->setTitle(Tr("&Insert in Virtual Reader"));
    menuSettings->setTitle(Tr("&Settings"));
    menuHelp->setTitle(Tr("&Help"));
    // Dock and tool bar titles also appear in the menu that QMainWindow offers on a right-click
    // over them, so they should be told apart without their contents.
    dockWidgetIO->setWindowTitle(Tr("I/O"));
    // IOWindowEdit starts with its tool tip counted as active. Its menu switch saves whatever text
    // is set at that moment and later puts it back, so the legend has to be in place before the
    // first use of the switch.
    IOWindow->setToolTip(Tr(kIOColourLegend));
    dockWidgetCallStack->setWindowTitle(Tr("Call Stack"));
    CallStackHexCheckBox->setText(Tr("Hexadecimal"));
    dockWidgetWatches->setWindowTitle(Tr("Watches"));
    WatchesHexCheckBox->setText(Tr("Hexadecimal"));
    toolBar->setWindowTitle(Tr("Run/Step toolbar"));
}

}  // namespace debugwindows
