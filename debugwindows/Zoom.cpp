#include <QWheelEvent>

#include "debugwindows/WindowContext.h"

namespace debugwindows {

namespace {
constexpr int kLargestStart = 48;  // no zoom in from here on
constexpr int kSmallestStart = 3;  // no zoom out below this
}  // namespace

int ZoomInStep(int size) { return size < kLargestStart ? size + size / 12 + 1 : size; }

int ZoomOutStep(int size) { return size >= kSmallestStart ? size - ((size - 1) / 12 + 1) : size; }

void Zoom::SetFontSize(int size) {
    size_ = size;
    emit FontSizeChanged(size_);
}

void Zoom::ZoomIn() {
    if (size_ < kLargestStart) SetFontSize(ZoomInStep(size_));
}

void Zoom::ZoomOut() {
    if (size_ >= kSmallestStart) SetFontSize(ZoomOutStep(size_));
}

void Zoom::RestoreDefaultZoom() { SetFontSize(kDefaultSize); }

bool ZoomFollower::Accept(int size) {
    if (size == size_ || size != zoom_.FontSize()) return false;
    size_ = size;
    return true;
}

bool ZoomFollower::HandleWheel(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) return false;
    const int delta = event->angleDelta().y();
    if (delta == 0) return false;
    if (delta > 0)
        zoom_.ZoomIn();
    else
        zoom_.ZoomOut();
    event->accept();
    return true;
}

}  // namespace debugwindows

// WindowContext.h has no source of its own: its meta-object code is built here.
#include "moc_WindowContext.cpp"
