#include "FaultInjector.h"

namespace vellumtide::emulator {

void FaultInjector::refuseStreams(int status, int count)
{
    m_streamRefusal = StatusFault{status, count};
}

void FaultInjector::redirectStreams(int count)
{
    m_streamRedirects = count;
}

void FaultInjector::failSignUp(int status, int count)
{
    m_signUpFailure = StatusFault{status, count};
}

std::optional<int> FaultInjector::takeStreamRefusal()
{
    return take(m_streamRefusal);
}

void FaultInjector::redirectWrites(int count)
{
    m_writeRedirects = count;
}

void FaultInjector::denyAccess(int count)
{
    m_accessDenials = count;
}

bool FaultInjector::takeAccessDenial()
{
    return takeOne(m_accessDenials);
}

bool FaultInjector::takeStreamRedirect()
{
    return takeOne(m_streamRedirects);
}

bool FaultInjector::takeWriteRedirect()
{
    return takeOne(m_writeRedirects);
}

bool FaultInjector::takeOne(int& remaining)
{
    if (remaining <= 0) {
        return false;
    }
    --remaining;
    return true;
}

std::optional<int> FaultInjector::takeSignUpFailure()
{
    return take(m_signUpFailure);
}

std::optional<int> FaultInjector::take(StatusFault& fault)
{
    if (fault.remaining <= 0) {
        return std::nullopt;
    }
    --fault.remaining;
    return fault.status;
}

} // namespace vellumtide::emulator
