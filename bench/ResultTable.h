#pragma once

// Turns the samples of a benchmark run into Markdown tables: the scenarios with our figure,
// the reference's and their ratio; where the time goes; the machine's facts. Each figure
// is the median of its samples with their range and count.

#include "Sample.h"
#include "model/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vellumtide::bench {

class ResultTable final
{
public:
    ResultTable() = delete;

    // Reads samples, one JSON object per line; other lines are skipped.
    static QList<Sample> readSamples(const QByteArray& lines);

    // Adds the rows of a Google Benchmark JSON report (bench_cryptobox): the median of
    // CryptoBox::decrypt against OpenSSL doing the same job, with the standard deviation as
    // the spread, since that program reports aggregates only.
    static Result<QList<Sample>, QString> googleBenchmarkSamples(const QByteArray& json);

    // The scenario table; with `details`, also where the time goes and the machine's facts.
    static QString render(const QList<Sample>& samples, bool details);
};

} // namespace vellumtide::bench
