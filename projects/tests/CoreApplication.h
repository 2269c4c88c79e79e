// The one Qt application object of the projects' test program: the environment sets itself up
// only once one exists, and the compiler runs wait in a local event loop.
#pragma once

#include <QCoreApplication>

#include <memory>

namespace projects_test {

inline QCoreApplication& CoreApplication() {
    static int argc = 1;
    static char name[] = "projects_tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QCoreApplication> app(
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv));
    return *QCoreApplication::instance();
}

}  // namespace projects_test
