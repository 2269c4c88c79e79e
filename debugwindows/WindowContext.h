// What the debugger windows share: the text zoom that every zoomable view follows and the program
// side of the debugger process (application data, program handler, project).
//
// Views are handed a WindowContext instead of reaching for process-wide objects, so each view
// can be built and tested on its own, without a main window.
#pragma once

#include <QObject>

class QWheelEvent;

namespace dbg {
class VQMDApplicationData;
class VQMDProgramHandler;
}  // namespace dbg

namespace projects {
class BaseProject;
}

namespace debugwindows {

class MainWindow;

// The zoom steps in points: up by a twelfth plus one below 48, down by a twelfth plus one from 3.
int ZoomInStep(int size);
int ZoomOutStep(int size);

// The one font size of all text views of a debugger window. Every change emits
// FontSizeChanged with the new size; each view applies only the current size (ZoomFollower).
class Zoom : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultSize = 8;

    explicit Zoom(QObject* parent = nullptr) : QObject(parent) {}
    int FontSize() const { return size_; }
    // Sets the size and emits FontSizeChanged (also when it is unchanged).
    void SetFontSize(int size);

public slots:
    void ZoomIn();
    void ZoomOut();
    void RestoreDefaultZoom();

signals:
    void FontSizeChanged(int size);

private:
    int size_ = kDefaultSize;
};

// The zoom rule of one view: the size it last applied, and which new sizes it takes.
class ZoomFollower {
public:
    ZoomFollower(Zoom& zoom, int initialSize) : zoom_(zoom), size_(initialSize) {}
    // Whether the view applies `size`: not when it equals the size the view last applied, nor
    // when it is no longer the zoom's current size (a late value is dropped). Records it when so.
    bool Accept(int size);
    int Size() const { return size_; }
    // Ctrl with a non-zero wheel delta zooms in (up) or out (down) and consumes the event: true.
    // Any other wheel event is left to the view's own handling: false.
    bool HandleWheel(QWheelEvent* event);
    Zoom& Source() { return zoom_; }

private:
    Zoom& zoom_;
    int size_;
};

// The program side of a debugger process and the shared zoom, as the windows see them. The
// main window is null while a view is built without one (tests of a single view).
struct WindowContext {
    dbg::VQMDApplicationData& data;
    dbg::VQMDProgramHandler& handler;
    projects::BaseProject& project;
    Zoom& zoom;
    MainWindow* mainWindow = nullptr;
};

}  // namespace debugwindows
