// The development environment's side of a close request over a window-tag channel, in a thread of
// its own: it sends "C" to the channel of this process and keeps the two answers the window
// gives (the state at once, then the outcome). Started before the program's start-up runs.
#ifndef VQ_TESTSUPPORT_GUI_CLOSEREQUEST_H
#define VQ_TESTSUPPORT_GUI_CLOSEREQUEST_H

#include <QByteArray>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "guikit/KitChannels.h"
#include "guikit/LocalChannel.h"

namespace testsupport {

class CloseRequest {
public:
    // Returns once the request is sent (or could not be).
    CloseRequest() {
        thread_ = std::thread([this] {
            guikit::ChannelClient client;
            if (client.Connect(guikit::WindowTagChannelName(getpid())) && client.Send("C")) {
                sent_ = true;
                first = client.Receive(20000);
                answer = client.Receive(20000);
            }
            sent_ = true;
            done_ = true;
        });
        while (!sent_.load()) std::this_thread::yield();
    }
    ~CloseRequest() { Join(); }
    bool Done() const { return done_.load(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    std::optional<QByteArray> first, answer;  // read after Join

private:
    std::atomic<bool> sent_{false}, done_{false};
    std::thread thread_;
};

}  // namespace testsupport

#endif
