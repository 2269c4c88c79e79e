// An editor link for tests that records the director texts it would send, as if an editor ran
// and answered each.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "projects/EditorLink.h"

namespace devenv_test {

class RecordingEditor : public projects::SciTEInterface {
public:
    bool Running() override { return true; }
    bool Connect() override { return true; }
    bool Activate() override { return true; }
    QStringList texts;

protected:
    std::optional<bool> Deliver(const QString& text) override {
        texts << text;
        return true;
    }
};

}  // namespace devenv_test
