// Raises a widget's update depth for a scope: while it is above zero the widget's slots write
// nothing back, so that the widget's own changes to its controls never reach the project.
#pragma once

namespace projectwidgets {

class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

}  // namespace projectwidgets
