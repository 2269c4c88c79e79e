#include "projects/EventCallback.h"

#include <stdexcept>

namespace projects {

namespace {
[[noreturn]] void NotImplemented(const char* what)
{
    throw std::logic_error(std::string(what) + ": not implemented");
}
}  // namespace

namespace VQIPC {

struct EventCallback::WaitState {};

EventCallback::EventCallback() : validTag_(kValidTag) {}
EventCallback::~EventCallback() { validTag_ = 0; }
void EventCallback::Watch(cardcomm::VQIPC::EventSemaphore&, int) { NotImplemented("EventCallback::Watch"); }
void EventCallback::WatchNamed(const char*, int) { NotImplemented("EventCallback::WatchNamed"); }
void EventCallback::Stop() {}
void EventCallback::SignalWatched() { NotImplemented("EventCallback::SignalWatched"); }
bool EventCallback::IsWatching() const { return false; }
void EventCallback::WaitLoop(std::shared_ptr<WaitState>) {}

}  // namespace VQIPC

SvDevEventCallback::SvDevEventCallback(QObject* parent) : QObject(parent) {}
SvDevEventCallback::~SvDevEventCallback() = default;
void SvDevEventCallback::Watch(const cardcomm::AsciiName&) { NotImplemented("SvDevEventCallback::Watch"); }
void SvDevEventCallback::Watch(const cardcomm::AsciiName&, Callback) { NotImplemented("SvDevEventCallback::Watch"); }
void SvDevEventCallback::Watch(const QString&) { NotImplemented("SvDevEventCallback::Watch"); }
void SvDevEventCallback::Watch(const QString&, Callback) { NotImplemented("SvDevEventCallback::Watch"); }
void SvDevEventCallback::Stop() {}
void SvDevEventCallback::OnSignaled() {}
void SvDevEventCallback::OnTimeout() {}
void SvDevEventCallback::WatchText(const char*, Callback, int) { NotImplemented("SvDevEventCallback::Watch"); }

}  // namespace projects
