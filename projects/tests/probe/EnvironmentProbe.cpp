// The second process of the environment and event-callback tests.
//
//   environment              prints what SvDevEnvironment offers before and after the Qt
//                            application object exists, one "name=value" line each
//   signal NAME COUNT        creates the auto-reset event NAME, sets "NAME ready", then COUNT
//                            times sets NAME and waits for "NAME ack" (exit 2 when an
//                            acknowledgement does not come within 30 s)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QStringList>

#include "cardcomm/VqIpc.h"
#include "projects/SvDevEnvironment.h"

namespace {

using projects::SvDevEnvironment;

void Say(const char* name, const QString& value)
{
    std::printf("%s=%s\n", name, value.toLocal8Bit().constData());
}

QString Join(const projects::ConfigList& configs)
{
    QStringList names;
    for (const projects::SelvandorConfig* config : configs) names << config->ShortName();
    return names.join(u',');
}

int Environment(int argc, char** argv)
{
    // Before the application object: empty data, and nothing is set up.
    Say("before-readers", QString::number(SvDevEnvironment::AllReaders().size()));
    Say("before-configs", QString::number(SvDevEnvironment::AllConfigs().size()));
    Say("before-initialised", SvDevEnvironment::IsInitialised() ? "yes" : "no");

    QCoreApplication application(argc, argv);
    // Concurrent first calls set the environment up once: every thread sees the same catalogue.
    const projects::SelvandorConfig* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = SvDevEnvironment::TerminalConfig(); });
    for (auto& thread : threads) thread.join();
    const bool agree = seen[0] && std::all_of(std::begin(seen), std::end(seen),
                                              [&](auto* config) { return config == seen[0]; });
    Say("threads-agree", agree ? "yes" : "no");
    Say("install", SvDevEnvironment::InstallDir().absolutePath());
    QStringList include;
    for (const QDir& folder : SvDevEnvironment::IncludeDirs()) include << folder.path();
    Say("include", include.join(u'|'));
    QStringList readers;
    for (const projects::ReaderInfo& reader : SvDevEnvironment::AllReaders())
        readers << QString::number(reader.Number());
    Say("readers", readers.join(u','));
    Say("configs", Join(SvDevEnvironment::AllConfigs()));
    Say("sorvik", Join(SvDevEnvironment::SorvikConfigs()));
    Say("files", QString::number(SvDevEnvironment::ConfigFiles().size()));
    Say("data", SvDevEnvironment::DataDir().absolutePath());
    Say("examples", SvDevEnvironment::ExamplesDir().absolutePath());
    std::fflush(stdout);
    return 0;
}

int Signal(const char* name, int count)
{
    using cardcomm::VQIPC::EventSemaphore;
    EventSemaphore event(name, false, false, true);
    EventSemaphore ack((std::string(name) + " ack").c_str(), false, false, true);
    EventSemaphore ready((std::string(name) + " ready").c_str(), false, false, true);
    ready.Set(true);
    for (int i = 0; i < count; ++i) {
        event.Set(true);
        if (!ack.Wait(30000)) return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "environment") == 0) return Environment(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "signal") == 0)
        return Signal(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: projects_env_probe environment | signal NAME COUNT\n");
    return 1;
}
