#include "TextAccuracy.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

QString normalised(const QString& text)
{
    return text.simplified();
}

template <typename Sequence> qsizetype editDistance(const Sequence& from, const Sequence& to)
{
    std::vector<qsizetype> previous(static_cast<std::size_t>(to.size()) + 1);
    std::vector<qsizetype> current(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = static_cast<qsizetype>(j);
    for (qsizetype i = 0; i < from.size(); ++i) {
        current[0] = i + 1;
        for (qsizetype j = 0; j < to.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            const qsizetype substitute = previous[at] + (from.at(i) == to.at(j) ? 0 : 1);
            current[at + 1] = std::min({substitute, previous[at + 1] + 1, current[at] + 1});
        }
        std::swap(previous, current);
    }
    return previous.back();
}

qsizetype commonSubsequence(const QStringList& a, const QStringList& b)
{
    std::vector<qsizetype> previous(static_cast<std::size_t>(b.size()) + 1, 0);
    std::vector<qsizetype> current(previous.size(), 0);
    for (qsizetype i = 0; i < a.size(); ++i) {
        for (qsizetype j = 0; j < b.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            current[at + 1] =
                a.at(i) == b.at(j) ? previous[at] + 1 : std::max(previous[at + 1], current[at]);
        }
        std::swap(previous, current);
    }
    return previous.back();
}

} // namespace

TextAccuracy TextAccuracy::compare(const QString& truth, const QString& reading)
{
    const QString expected = normalised(truth);
    const QString found = normalised(reading);
    const QStringList expectedWords = expected.split(u' ', Qt::SkipEmptyParts);
    const QStringList foundWords = found.split(u' ', Qt::SkipEmptyParts);
    TextAccuracy accuracy;
    accuracy.characters = expected.size();
    accuracy.characterErrors = editDistance(expected, found);
    accuracy.words = expectedWords.size();
    accuracy.wordsRight = commonSubsequence(expectedWords, foundWords);
    return accuracy;
}
