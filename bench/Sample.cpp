#include "Sample.h"

#include <QJsonDocument>

#include <cstdio>

namespace vellumtide::bench {

QJsonObject Sample::toJson() const
{
    return QJsonObject{
        {QStringLiteral("section"), section}, {QStringLiteral("row"), row},
        {QStringLiteral("order"), order},     {QStringLiteral("role"), role},
        {QStringLiteral("subject"), subject}, {QStringLiteral("value"), value},
        {QStringLiteral("unit"), unit},       {QStringLiteral("target"), target},
        {QStringLiteral("spread"), spread},
    };
}

std::optional<Sample> Sample::fromJson(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("value"));
    const QString row = object.value(QStringLiteral("row")).toString();
    if (!value.isDouble() || row.isEmpty())
        return std::nullopt;
    Sample sample;
    sample.section = object.value(QStringLiteral("section")).toString(QStringLiteral("main"));
    sample.row = row;
    sample.order = object.value(QStringLiteral("order")).toInt();
    sample.role = object.value(QStringLiteral("role")).toString(QStringLiteral("ours"));
    sample.subject = object.value(QStringLiteral("subject")).toString();
    sample.value = value.toDouble();
    sample.unit = object.value(QStringLiteral("unit")).toString();
    sample.target = object.value(QStringLiteral("target")).toString();
    sample.spread = object.value(QStringLiteral("spread")).toString();
    return sample;
}

void Sample::print() const
{
    const QByteArray line = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace vellumtide::bench
