// The form of the debuggers' main window: every action, menu, the tool bar, the status bar, the
// central source area and the three docks, with their object names, texts, shortcuts, tool tips
// and icons. It has no behaviour: MainWindow connects the actions, and the debugger-specific
// windows hide, rename or use the actions only they need. The record only points at the
// objects, which are children of the window.
#pragma once

class QAction;
class QCheckBox;
class QDockWidget;
class QHBoxLayout;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QWidget;

namespace debugwindows {

class CallStackTree;
class IOWindowEdit;
class VQBreakpointWindow;
class VQLineNumberWindow;
class VQRegisterLabel;
class VQSourceScrollArea;
class VQSourceWindow;
class WatchesTree;
struct SourceViewLinks;
struct WindowContext;

struct MainForm {
    QAction* actionNew;
    QAction* actionOpen;
    QAction* actionSave;
    QAction* actionSaveAs;
    QAction* actionEdit;
    QAction* actionEditSource;
    QAction* actionCompile;
    QAction* actionExit;
    QAction* actionSourceFile;
    QAction* actionProcedure;
    QAction* actionExecutionPoint;
    QAction* actionPCode;
    QAction* actionWatches;
    QAction* actionCallStack;
    QAction* actionIO;
    QAction* actionFreeMemory;
    QAction* actionRun;
    QAction* actionStepOver;
    QAction* actionStepInto;
    QAction* actionStepOutOf;
    QAction* actionStepToCard;
    QAction* actionRunToCursor;
    QAction* actionRestart;
    QAction* actionPause;
    QAction* actionEvaluate;
    QAction* actionProgramSettings;
    QAction* actionSelvandorManual;
    QAction* actionAboutDebugger;
    QAction* actionRemoveCard;
    QAction* actionDownloadToCard;
    QAction* actionCOM1;
    QAction* actionCOM2;
    QAction* actionCOM3;
    QAction* actionCOM4;
    QAction* actionCOM201;
    QAction* actionCOM202;
    QAction* actionCOM203;
    QAction* actionCOM204;
    QAction* actionCOM251_RF;
    QAction* actionCOM252_RF;
    QAction* actionCOM253_RF;
    QAction* actionCOM254_RF;
    QAction* actionLocalVariables;
    QAction* actionStepToTerminal;
    QAction* actionViewRegistersShow;
    QAction* actionViewRegistersHide;
    QAction* actionViewRegistersAuto;
    QAction* actionZoomIn;
    QAction* actionZoomOut;
    QAction* actionRestoreDefaultZoom;
    QAction* actionFileSystem;
    QAction* actionAboutQt;
    QAction* actionEditCurrentFile;
    QAction* actionCOMPort;
    QAction* actionAddApp;
    QAction* actionLoadAllApps;
    QAction* actionEnvironment;
    QAction* actionUnloadAll;

    // Central area.
    QWidget* mainWidget;
    QVBoxLayout* verticalLayout;
    // The source area builds its columns (marks, line numbers, source) and the register line.
    VQSourceScrollArea* SourceScrollArea;
    VQBreakpointWindow* BreakpointWindow;
    VQLineNumberWindow* LineNumberWindow;
    VQSourceWindow* SourceWindow;
    VQRegisterLabel* RegisterLine;

    QMenuBar* menuBar;
    QMenu* menuFile;
    QMenu* menuApplication;
    QMenu* menuView;
    QMenu* menuRegisters;
    QMenu* menuZoom;
    QMenu* menuRun;
    QMenu* menuCard;
    QMenu* menuInsertCard;
    QMenu* menuSettings;
    QMenu* menuHelp;
    QStatusBar* statusBar;

    QDockWidget* dockWidgetIO;
    QWidget* dockWidgetContentsIO;
    QHBoxLayout* horizontalLayout_4;
    IOWindowEdit* IOWindow;
    QDockWidget* dockWidgetCallStack;
    QWidget* dockWidgetContentsCallStack;
    QVBoxLayout* verticalLayout_2;
    QCheckBox* CallStackHexCheckBox;
    CallStackTree* CallStackWindow;
    QDockWidget* dockWidgetWatches;
    QWidget* dockWidgetContentsWatches;
    QVBoxLayout* verticalLayout_3;
    QCheckBox* WatchesHexCheckBox;
    WatchesTree* WatchesWindow;
    QToolBar* toolBar;

    // Creates everything in the order above, then sets the texts. The source view keeps `links`.
    void SetUp(QMainWindow* window, WindowContext& context, SourceViewLinks& links);
    // Sets every text, tool tip, shortcut, menu title and dock title (again).
    void SetTexts(QMainWindow* window);
};

// The colour legend of the I/O window, its tool tip.
extern const char* const kIOColourLegend;

}  // namespace debugwindows
