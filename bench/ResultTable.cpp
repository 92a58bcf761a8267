#include "ResultTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vellumtide::bench {

namespace {

const QString noFigure = QStringLiteral("—");

struct Figure
{
    std::vector<double> values;
    QString unit;
    // Set for rows that come with their own spread (aggregates of another harness).
    QString spread;
};

// One scenario. Each subject on our side (the coordinator, and diagnostic stand-ins) has a
// figure of its own, compared with the same reference.
struct Row
{
    QString section;
    QString label;
    int order = 0;
    QString target;
    QList<std::pair<QString, Figure>> ours; // in the order the subjects first appeared
    Figure reference;

    Figure& oursOf(const QString& subject)
    {
        for (auto& [name, figure] : ours) {
            if (name == subject)
                return figure;
        }
        ours.append({subject, Figure{}});
        return ours.last().second;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString number(double value)
{
    const double magnitude = std::fabs(value);
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
    return QString::number(value, 'f', decimals);
}

QString describe(const Figure& figure)
{
    if (figure.values.empty())
        return noFigure;
    QString text = number(median(figure.values)) + u' ' + figure.unit;
    if (!figure.spread.isEmpty())
        return text + QStringLiteral(" (%1)").arg(figure.spread);
    const auto [low, high] = std::minmax_element(figure.values.begin(), figure.values.end());
    if (figure.values.size() > 1) {
        text += QStringLiteral(" [%1–%2] n=%3")
                    .arg(number(*low), number(*high))
                    .arg(figure.values.size());
    }
    return text;
}

QString ratio(const Figure& ours, const Figure& reference)
{
    if (ours.values.empty() || reference.values.empty())
        return noFigure;
    const double referenceMedian = median(reference.values);
    if (referenceMedian == 0)
        return noFigure;
    return QString::number(median(ours.values) / referenceMedian, 'f', 2) + QStringLiteral("×");
}

QString cell(QString text)
{
    return text.replace(u'|', QStringLiteral("\\|"));
}

QList<Row> collect(const QList<Sample>& samples, const QString& section)
{
    QMap<QString, Row> rows;
    QStringList seen;
    for (const Sample& sample : samples) {
        if (sample.section != section)
            continue;
        auto found = rows.find(sample.row);
        if (found == rows.end()) {
            Row row;
            row.section = section;
            row.label = sample.row;
            row.order = sample.order;
            found = rows.insert(sample.row, row);
            seen.append(sample.row);
        }
        const bool reference = sample.role == u"ref";
        Figure& figure = reference ? found->reference : found->oursOf(sample.subject);
        figure.values.push_back(sample.value);
        figure.unit = sample.unit;
        figure.spread = sample.spread;
        if (!sample.target.isEmpty())
            found->target = sample.target;
    }
    QList<Row> ordered;
    for (const QString& label : seen)
        ordered.append(rows.value(label));
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Row& a, const Row& b) { return a.order < b.order; });
    return ordered;
}

} // namespace

QList<Sample> ResultTable::readSamples(const QByteArray& lines)
{
    QList<Sample> samples;
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.trimmed().startsWith('{'))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (auto sample = Sample::fromJson(document.object()))
            samples.append(*sample);
    }
    return samples;
}

Result<QList<Sample>, QString> ResultTable::googleBenchmarkSamples(const QByteArray& json)
{
    const QJsonArray runs =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("benchmarks")).toArray();
    QMap<QString, double> medians;
    QMap<QString, double> deviations;
    QMap<QString, QString> units;
    for (const QJsonValue& value : runs) {
        const QJsonObject run = value.toObject();
        // "cryptoBoxDecrypt/repeats:7" names the benchmark "cryptoBoxDecrypt".
        const QString name = run.value(QStringLiteral("run_name")).toString().section(u'/', 0, 0);
        const QString aggregate = run.value(QStringLiteral("aggregate_name")).toString();
        const double time = run.value(QStringLiteral("real_time")).toDouble();
        if (aggregate == u"median")
            medians.insert(name, time);
        else if (aggregate == u"stddev")
            deviations.insert(name, time);
        units.insert(name, run.value(QStringLiteral("time_unit")).toString());
    }
    const QString ours = QStringLiteral("cryptoBoxDecrypt");
    const struct
    {
        QString name;
        QString row;
    } references[] = {
        {QStringLiteral("evpBase64AndDecrypt"),
         QStringLiteral("CryptoBox::decrypt, 10 MB payload, warm, in memory; reference: OpenSSL's "
                        "base64 decoder and cipher (bench_cryptobox, spread ± s.d.)")},
        {QStringLiteral("evpDecryptRawBytes"),
         QStringLiteral("CryptoBox::decrypt, 10 MB payload, warm, in memory; reference: the cipher "
                        "alone on raw bytes (bench_cryptobox, spread ± s.d.)")},
    };
    QList<Sample> samples;
    int order = 7000;
    for (const auto& reference : references) {
        if (!medians.contains(ours) || !medians.contains(reference.name))
            return Unexpected{QStringLiteral("the report lacks the medians of %1 and %2")
                                  .arg(ours, reference.name)};
        for (const QString& name : {ours, reference.name}) {
            Sample sample;
            sample.row = reference.row;
            sample.order = order;
            sample.role = name == ours ? QStringLiteral("ours") : QStringLiteral("ref");
            sample.subject = name;
            sample.value = medians.value(name);
            sample.unit = units.value(name);
            sample.spread = u'±' + number(deviations.value(name));
            samples.append(sample);
        }
        ++order;
    }
    return samples;
}

QString ResultTable::render(const QList<Sample>& samples, bool details)
{
    QString text;
    const QList<Row> main = collect(samples, QStringLiteral("main"));
    if (!main.isEmpty()) {
        text += QStringLiteral("| Scenario | Ours | Measured on | Reference (same run) | "
                               "Ratio ours/ref | Target |\n|---|---|---|---|---|---|\n");
        for (const Row& row : main) {
            const QString target = row.target.isEmpty() ? noFigure : cell(row.target);
            if (row.ours.isEmpty()) {
                text += QStringLiteral("| %1 | %2 | %2 | %3 | %2 | %4 |\n")
                            .arg(cell(row.label), noFigure, cell(describe(row.reference)), target);
            }
            for (const auto& [subject, figure] : row.ours) {
                text +=
                    QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                        .arg(cell(row.label), cell(describe(figure)), cell(subject),
                             cell(describe(row.reference)), ratio(figure, row.reference), target);
            }
        }
    }
    if (!details)
        return text;
    const struct
    {
        QString section;
        QString title;
    } others[] = {
        {QStringLiteral("stages"),
         QStringLiteral("Where the time goes (milliseconds since the first byte, unless noted)")},
        {QStringLiteral("machine"), QStringLiteral("This machine, measured in the same run")},
    };
    for (const auto& other : others) {
        const QList<Row> rows = collect(samples, other.section);
        if (rows.isEmpty())
            continue;
        text += QStringLiteral("\n%1\n\n| Measurement | Median [min–max] |\n|---|---|\n")
                    .arg(other.title);
        for (const Row& row : rows) {
            const Figure& figure = row.ours.isEmpty() ? row.reference : row.ours.first().second;
            text += QStringLiteral("| %1 | %2 |\n").arg(cell(row.label), cell(describe(figure)));
        }
    }
    return text;
}

} // namespace vellumtide::bench
