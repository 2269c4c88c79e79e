// An editor link for the tests that records what it would send to the editor (menu commands as
// "menucommand:<n>", director texts such as "open:" and "goto:") instead of reaching one.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "projects/EditorLink.h"

namespace testsupport {

class RecordingEditor : public projects::SciTEInterface {
public:
    bool Running() override { return running; }
    bool Connect() override { return true; }
    bool Activate() override { return true; }
    void MenuCommand(int id) override { sent << QStringLiteral("menucommand:%1").arg(id); }
    bool running = false;
    QStringList sent;

protected:
    std::optional<bool> Deliver(const QString& text) override {
        sent << text;
        return true;
    }
};

}  // namespace testsupport
