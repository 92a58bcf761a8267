#include "model/WorkerPools.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace vellumtide::WorkerPools {

namespace {

constexpr int waitingThreads = 8;

struct ComputingPool final : QThreadPool
{
    ComputingPool()
    {
        setObjectName(QStringLiteral("computing"));
        setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
};

struct WaitingPool final : QThreadPool
{
    WaitingPool()
    {
        setObjectName(QStringLiteral("waiting"));
        setMaxThreadCount(waitingThreads);
    }
};

// Process-wide, as QThreadPool::globalInstance() is: a job may outlive whoever started it.
Q_GLOBAL_STATIC(ComputingPool, computingPool)
Q_GLOBAL_STATIC(WaitingPool, waitingPool)

} // namespace

QThreadPool* computing()
{
    return computingPool();
}

QThreadPool* waiting()
{
    return waitingPool();
}

void waitForAll()
{
    if (computingPool.exists())
        computingPool()->waitForDone();
    if (waitingPool.exists())
        waitingPool()->waitForDone();
}

} // namespace vellumtide::WorkerPools
