#pragma once

// The facts about this machine that bound a local handoff, measured in the same run as the
// scenarios: what fresh and touched memory cost, how fast AES-256-GCM, the reference's
// base64 decoder and loopback TCP go on warm memory, and what an fsync of 10 MB costs in
// the folder the scenarios write to.

#include "model/Result.h"

#include <QString>

namespace vellumtide::bench {

class MachineFacts final
{
public:
    MachineFacts() = delete;

    // Prints one sample per measurement and repetition (section "machine").
    // `folder` is where the fsync is measured, `place` names it in the row (e.g. "disk").
    static Result<void, QString> measure(int repetitions, const QString& folder,
                                         const QString& place);
};

} // namespace vellumtide::bench
