#pragma once

// One end-to-end scenario: a temporary home for the program and for the phone simulator,
// the relay emulator, the built program started against it, and a screenshot of every step.
// The screenshots go to the artefact folder as <scenario>-<NN>-<step>.png and are deleted
// again when the scenario passes.

#include "app/shell/ShellTestKit.h"
#include "support/PhoneToolRun.h"
#include "support/ProgramProcess.h"
#include "support/RelayEmulatorProcess.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace vellumtide::test {

class EndToEndScenario final
{
public:
    // `name` prefixes the screenshots; those of an earlier run of the same name go.
    explicit EndToEndScenario(QString name);
    ~EndToEndScenario();
    EndToEndScenario(const EndToEndScenario&) = delete;
    EndToEndScenario& operator=(const EndToEndScenario&) = delete;

    // Starts the relay emulator, then the program with `settings` in its settings file (and
    // cards that stay an hour unless given) and the relay pointed at the emulator on its
    // command line; waits for its listening port.
    // False with the reason in errorString().
    [[nodiscard]] bool start(const QMap<QString, QString>& settings = {});
    // start(), then the simulator paired from the program's pairing file (`announce`: with
    // the ping that names the phone), once the popover has opened by itself after launch.
    [[nodiscard]] bool startPaired(bool announce, const QMap<QString, QString>& settings = {});
    QString errorString() const { return m_error; }

    ProgramProcess& program() { return *m_program; }
    const ShellHome& home() const { return m_home; }
    quint16 port() const { return m_port; }
    QString relayUrl() const { return m_emulator.baseUrl().toString(); }

    // Runs the phone simulator with its own folder, the emulator as sign-up service and
    // generous time-outs.
    PhoneToolRun phone(const QStringList& arguments) const;

    // A screenshot of the whole screen for the step; its path.
    QString step(const QString& name);
    // Files a screenshot taken earlier (a copy of `screenshot`) as the step.
    void step(const QString& name, const QString& screenshot);
    // A path for a scratch file of the scenario.
    QString file(const QString& name) const;

private:
    // Pairs the simulator from the program's pairing file; `announce` sends the ping that
    // names the phone.
    PhoneToolRun pairFromFile(bool announce) const;
    QString nextShotPath(const QString& step);

    QString m_name;
    ShellHome m_home;
    devkit::RelayEmulatorProcess m_emulator;
    std::unique_ptr<ProgramProcess> m_program;
    quint16 m_port = 0;
    QString m_error;
    QStringList m_shots;
};

// The folder that keeps the screenshots of failed scenarios.
QString artifactsFolder();

} // namespace vellumtide::test
