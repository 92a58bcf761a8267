#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vellumtide::test {

// Sets an environment variable for one scope and restores the previous state, even when a
// test fails early.
class ScopedEnvironment final
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_previous;
};

} // namespace vellumtide::test
