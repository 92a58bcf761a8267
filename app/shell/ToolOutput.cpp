#include "shell/ToolOutput.h"

#include <optional>

// Parsed by hand: these run each time the popover opens, and a regular expression there
// would page in the whole regular-expression engine of a program that otherwise has no use
// for it.

namespace vellumtide::toolOutput {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The blanks of the C locale: space, tab, and the line and page breaks.
bool isBlank(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isWordCharacter(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

qsizetype skipBlanks(QStringView text, qsizetype at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// Each line with its line break, until visit returns true.
template <typename Visit> void forEachLine(QStringView text, const Visit& visit)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype breakAt = text.indexOf(u'\n', start);
        const qsizetype end = breakAt < 0 ? text.size() : breakAt + 1;
        if (visit(text.sliced(start, end - start)))
            return;
        start = end;
    }
}

// The "To" column of one rule line: what precedes the first ALLOW or LIMIT that stands
// between blanks, with something before it. Empty when the line is no such rule.
std::optional<QStringView> ruleTarget(QStringView line)
{
    for (qsizetype at = 2; at + 5 < line.size(); ++at) {
        if (!isBlank(line[at - 1]) || !isBlank(line[at + 5]))
            continue;
        const QStringView word = line.sliced(at, 5);
        if (word == u"ALLOW" || word == u"LIMIT")
            return line.first(at).trimmed();
    }
    return std::nullopt;
}

} // namespace

QString listenerName(QStringView ssOutput)
{
    constexpr QStringView opening = u"users:((\"";
    constexpr QStringView pidField = u"\",pid=";
    for (qsizetype from = ssOutput.indexOf(opening); from >= 0;
         from = ssOutput.indexOf(opening, from + 1)) {
        const qsizetype nameStart = from + opening.size();
        const qsizetype nameEnd = ssOutput.indexOf(u'"', nameStart);
        if (nameEnd <= nameStart || !ssOutput.sliced(nameEnd).startsWith(pidField))
            continue;
        const qsizetype pidStart = nameEnd + pidField.size();
        qsizetype pidEnd = pidStart;
        while (pidEnd < ssOutput.size() && isAsciiDigit(ssOutput[pidEnd]))
            ++pidEnd;
        if (pidEnd == pidStart)
            continue;
        return QStringLiteral("%1 (process %2)")
            .arg(ssOutput.sliced(nameStart, nameEnd - nameStart),
                 ssOutput.sliced(pidStart, pidEnd - pidStart));
    }
    return {};
}

QStringList ufwRuleTargets(QStringView status)
{
    QStringList targets;
    forEachLine(status, [&targets](QStringView line) {
        if (const auto target = ruleTarget(line))
            targets.append(target->toString());
        return false;
    });
    return targets;
}

bool ufwConfigEnabled(QStringView config)
{
    bool enabled = false;
    forEachLine(config, [&enabled](QStringView line) {
        constexpr QStringView key = u"ENABLED";
        constexpr QStringView yes = u"yes";
        qsizetype at = skipBlanks(line, 0);
        if (!line.sliced(at).startsWith(key))
            return false;
        at = skipBlanks(line, at + key.size());
        if (at >= line.size() || line[at] != u'=')
            return false;
        at = skipBlanks(line, at + 1);
        if (!line.sliced(at).startsWith(yes))
            return false;
        at += yes.size();
        enabled = at == line.size() || !isWordCharacter(line[at]);
        return enabled;
    });
    return enabled;
}

} // namespace vellumtide::toolOutput
