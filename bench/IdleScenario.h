#pragma once

// Idle cost: processes that have started and then receive nothing, measured from outside.
// Each is this program run again with the subcommand "idle-child"; once every child has
// reported that its event loop runs and a second has passed, the resident memory (VmRSS)
// and CPU time of each are read, and the CPU time again after the idle window.

#include "model/Result.h"

#include <QString>
#include <QStringList>

namespace vellumtide::bench {

class IdleScenario final
{
public:
    struct Options
    {
        QString program;     // this executable
        QStringList targets; // what each child runs: "coordinator", "pipeline", "bare-gui", ...
        QString referenceTarget = QStringLiteral("bare");
        int repetitions = 3; // children per target, all idle at the same time
        int seconds = 60;
        QString keyFolder;
        QString cacheFolder;
    };

    // Prints the samples of every child.
    static Result<void, QString> run(const Options& options);
};

} // namespace vellumtide::bench
