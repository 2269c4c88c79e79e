// Sets an environment variable for the life of the object and restores the old value (or its
// absence) afterwards. Setting TZ re-reads the time zone both ways.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace testsupport {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
            had_ = true;
        }
        setenv(name_.c_str(), value.c_str(), 1);
        tzset();
    }
    ~ScopedEnvironment() {
        if (had_)
            setenv(name_.c_str(), saved_.c_str(), 1);
        else
            unsetenv(name_.c_str());
        tzset();
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace testsupport
