// halvery's link to the editor it hosts (Caldrith, devenv/editor/): starts the editor inside the
// main window, sends it menu commands, mirrors the editor's menus as Qt menus in the main
// window's menu bar and follows the editor's reports ("closing", "identity", "checkmenuitem",
// "enablemenuitem", "checkmenuradioitem", "setmenuitem", "destroymenuitem", "director").
#pragma once

#include <QAction>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalMapper>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "devenv/editor/Caldrith.h"
#include "projects/EditorLink.h"

namespace devenv {

// The editor's menus that halvery mirrors: titles, the editor's menu numbers and the items with
// their command numbers. A text "-" is a separator; command 0 is no command.
struct EditorSubMenuItem {
    const char* text;
    const char* shortcut;
    unsigned id;
};
struct EditorMenuItem {
    const char* text;
    const char* shortcut;
    unsigned id;
    const EditorSubMenuItem* subItems;  // null or ended by an empty text
};
struct EditorMenu {
    const char* title;
    unsigned menuNumber;
    const EditorMenuItem* items;  // ended by an empty text
};
// Ended by a record with an empty title.
extern const EditorMenu EditorMenuTable[];

class CaldrithInterface : public projects::SciTEInterface {
public:
    // The process's one link; Instance() points at it while it lives.
    explicit CaldrithInterface(projects::EditorLinkMessages* messages = nullptr);
    ~CaldrithInterface() override;
    static CaldrithInterface* Instance() { return instance_; }

    bool IsHost() const override { return true; }
    bool Running() override { return Editor != nullptr; }
    bool Connect() override { return Editor != nullptr; }
    bool Activate() override;
    // Runs the editor's menu command and returns when it has been handled.
    void MenuCommand(int command) override;
    bool OnDirectorMessage(const QString& command, const QString& argument) override;

    // Files of halvery's command line, appended to the editor's command line.
    void SetArguments(const QStringList& files);
    void BuildMenus(QMenuBar* menuBar);
    QAction* MakeAction(QWidget* parent, const QString& text, const QString& shortcut, unsigned command);
    // Starts the editor inside hostWidget with mainWindow as its director window.
    bool Start(QWidget* mainWindow, QWidget* hostWidget);
    static void CopyDataCallback(const caldrith::CopyData* data);

    // The report handlers.
    void SetIdentity(const QString& argument);
    void CheckOrEnableMenuItem(const QString& command, const QString& argument);
    void CheckMenuRadioItem(const QString& argument);
    void SetMenuItem(const QString& argument);
    void DestroyMenuItem(const QString& argument);
    void DirectorRequest(const QString& argument);

    // What a "director:openproject FILE" asks of the main window.
    std::function<void(const QString& file)> openProject;

    caldrith::SciTEDllInterface* Editor = nullptr;
    QSignalMapper Mapper;
    QMap<unsigned, QAction*> ActionsById;
    QString Arguments;
    QMenuBar* MenuBar = nullptr;
    QMap<unsigned, QMenu*> MenusById;
    QMenu* PropertiesMoreMenu = nullptr;
    QMenu* LanguagesMoreMenu = nullptr;
    // The window that takes director texts, as "identity" last named it.
    unsigned long DirectorWindow = 0;

protected:
    std::optional<bool> Deliver(const QString& text) override;

private:
    QMenu* MoreMenu(QMenu* menu, QMenu*& more);
    static QAction* MoreAction(QMenu* menu, QMenu* more);

    static CaldrithInterface* instance_;
};

// The widget in the centre of the main window that holds the editor's window, sized with it.
class SciTEHostWidget : public QWidget {
public:
    explicit SciTEHostWidget(QWidget* parent = nullptr);
    caldrith::SciTEDllInterface* Editor = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace devenv
